/*
 * Converts an announcement record to and from JSON, driven by one table of keys whose positions
 * double as field numbers. Reading runs from a resolved path through a size-bounded stream into a
 * JSON reader, which takes the record either as an object with named members or as an array in
 * table order; both routes store their values through the same function. Writing walks the table
 * in order, and the file form and the compact form share one value formatter, so they differ only
 * in white space. Reading does not judge whether names can serve as file names: that check is a
 * separate call for the caller to make.
 */
#include "announcement.h"

#include <array>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "json.h"
#include "stream/output_file.h"
#include "base/progress.h"
#include "base/text.h"
#include "system/path.h"
#include "version.h"

namespace arcela::announcement {

namespace fs = std::filesystem;
using arcela_core::Error;
using arcela_core::fail;

namespace {

// The JSON keys in declaration order.
constexpr std::array<std::string_view, 11> kKeys = {
    "BASE_NAME", "CERTIFICAAT", "CHECKSUM", "DEPOT",   "FILE_COUNT", "FINGERPRINT",
    "KEY",       "SUSPECTS",    "TIME",     "VERSION", "PLATFORM"};
// The values index kKeys, so both lists must keep the same order: kFieldSuspects is 7 and kKeys[7]
// is "SUSPECTS". PLATFORM must stay last, because read_array lets only the final element be absent
// and write leaves out the comma after it.
enum Field {
  kFieldBaseName, kFieldCertificaat, kFieldChecksum, kFieldDepot, kFieldFileCount, kFieldFingerprint,
  kFieldKey, kFieldSuspects, kFieldTime, kFieldVersion, kFieldPlatform
};

int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<int>(i);
  return -1;
}

// Returns null for FILE_COUNT and SUSPECTS, which are not strings. Callers that dereference the
// result must deal with those two fields first, as value_text and read_field do.
std::string* text_field(Announcement& a, int field) {
  switch (field) {
    case kFieldBaseName: return &a.BASE_NAME;
    case kFieldCertificaat: return &a.CERTIFICAAT;
    case kFieldChecksum: return &a.CHECKSUM;
    case kFieldDepot: return &a.DEPOT;
    case kFieldFingerprint: return &a.FINGERPRINT;
    case kFieldKey: return &a.KEY;
    case kFieldTime: return &a.TIME;
    case kFieldVersion: return &a.VERSION;
    case kFieldPlatform: return &a.PLATFORM;
    default: return nullptr;
  }
}

const std::string* text_field(const Announcement& a, int field) {
  // Casting const away is harmless here: the other overload only takes an address, and the result
  // is const again.
  return text_field(const_cast<Announcement&>(a), field);
}

// The value of `field` in JSON; `array_indent` lays out a non-empty SUSPECTS
// one entry per line (the file form) when it is not empty.
std::string value_text(const Announcement& a, int field, std::string_view array_indent,
                       std::string_view array_close) {
  if (field == kFieldFileCount) return std::to_string(a.FILE_COUNT);
  if (field != kFieldSuspects) return json::quoted_text(*text_field(a, field));
  // Returns before the separators are used, so an empty list is "[]" in the file form too.
  if (a.SUSPECTS.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < a.SUSPECTS.size(); ++i) {
    if (i) out += ',';
    // The indent follows the comma, so entries a and b become ["a","b"] with empty separators, and
    // in the file form each stands on its own line with the bracket closing on the next.
    out += array_indent;
    json::append_quoted(out, a.SUSPECTS[i]);
  }
  out += array_close;
  out += ']';
  return out;
}

arcela_core::Status read_field(json::Reader& reader, Announcement& a, int field) {
  if (field == kFieldFileCount) {
    a.FILE_COUNT = TRY(reader.read_u64());
  } else if (field == kFieldSuspects) {
    a.SUSPECTS = TRY(reader.read_string_array());
  } else {
    *text_field(a, field) = TRY(reader.read_string());
  }
  return {};
}

Result<Announcement> read_object(json::Reader& reader) {
  Announcement a;
  // Tracks known keys only, by field number. An unknown key may therefore occur more than once,
  // while a known one may not.
  std::array<bool, kKeys.size()> seen{};
  TRY(reader.begin_object());
  for (;;) {
    auto key = TRY(reader.next_key());
    if (!key) break;
    int field = field_index(*key);
    if (field < 0) {
      // The value has to be consumed even though it is ignored, or the reader would not stand at
      // the next key.
      TRY(reader.skip_value());
      continue;
    }
    if (seen[field]) return fail(reader.error(fmt::format("duplicate field `{}`", *key)));
    seen[field] = true;
    TRY(read_field(reader, a, field));
  }
  // Runs in table order, so when several fields are missing the error names the first one in
  // kKeys, wherever the gap is in the input.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (seen[i]) continue;
    if (i == kFieldPlatform) {
      a.PLATFORM = Announcement::default_platform();
    } else {
      return fail(reader.error(fmt::format("missing field `{}`", kKeys[i])));
    }
  }
  return a;
}

Result<Announcement> read_array(json::Reader& reader) {
  Announcement a;
  TRY(reader.begin_array());
  // The position alone decides the field. Ten elements end at field 10 and PLATFORM gets its
  // default; nine end at field 9 and fail with "invalid length 9, expected struct Announcement
  // with 11 elements".
  for (int field = 0; field < static_cast<int>(kKeys.size()); ++field) {
    bool more = TRY(reader.next_element());
    if (!more) {
      if (field == kFieldPlatform) {
        a.PLATFORM = Announcement::default_platform();
        return a;
      }
      return fail(reader.error(
          fmt::format("invalid length {}, expected struct Announcement with {} elements", field, kKeys.size())));
    }
    TRY(read_field(reader, a, field));
  }
  // A twelfth element: the array does not end where the record does.
  bool trailing = TRY(reader.next_element());
  if (trailing) return fail(reader.error("trailing characters"));
  return a;
}

Result<Announcement> read_value(json::Reader& reader) {
  json::Reader::Kind kind = TRY(reader.peek());
  switch (kind) {
    case json::Reader::Kind::kObject: return read_object(reader);
    case json::Reader::Kind::kArray: return read_array(reader);
    default: return fail(reader.type_error("struct Announcement"));
  }
}

// An announcement is a few KB; a larger file is no announcement, and a
// member of hundreds of MB would be held whole while it is read.
constexpr std::size_t kMaxBytes = 1 << 20;

// Passes on at most kMaxBytes of `inner`; a byte more fails the read.
class BoundedReader : public arcela_core::stream::Reader {
 public:
  // Keeps a reference to `inner`, which must outlive this object.
  BoundedReader(arcela_core::stream::Reader& inner, std::string subject) : inner_(inner), subject_(std::move(subject)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    std::size_t n = TRY(inner_.read(buffer));
    read_ += n;
    // Counted over all reads together, after the inner read: a total of 1048576 bytes passes, and
    // the chunk that brings it to 1048577 is refused whole.
    if (read_ > kMaxBytes)
      return fail(Error(fmt::format("groter dan {} MiB, te groot voor een aanmeldbericht", kMaxBytes >> 20)).about(subject_));
    return n;
  }

 private:
  arcela_core::stream::Reader& inner_;
  std::string subject_;
  std::size_t read_ = 0;
};

}  // namespace

Announcement Announcement::new_(std::string base_name, std::string time, std::string version) {
  Announcement a;
  a.BASE_NAME = std::move(base_name);
  a.TIME = std::move(time);
  a.VERSION = std::move(version);
  a.PLATFORM = build_platform();
  return a;
}

std::string Announcement::default_platform() { return "Unknown"; }

Result<Announcement> Announcement::read(const fs::path& path) {
  // The system's text alone does not say that the announcement is missing.
  std::string subject = fmt::format("Aanmeldbericht '{}'", arcela_core::system::path_text(path));
  auto resolved = arcela_core::system::resolved_path(path);
  if (!resolved) return fail(Error::from_errno(resolved.error()).about(subject));
  const fs::path& canonical = *resolved;
  arcela_core::progress::line("Reading announcement from {}", canonical);
  auto file = arcela_core::stream::FileReader::open(canonical);
  if (!file) return fail(file.error().about(subject));
  BoundedReader bounded(*file, subject);
  json::Reader reader(bounded, 8192);
  Announcement a = TRY(read_value(reader));
  TRY(reader.finish());
  return a;
}

Status Announcement::write(const fs::path& path) const {
  auto out = TRY(arcela_core::stream::OutputFile::create(path));
  // A failure here returns before commit(), so a half-written record does not replace the file at
  // `path`.
  TRY(write(out));
  return out.commit();
}

Status Announcement::write(arcela_core::stream::OutputFile& out) const {
  arcela_core::stream::FileWriter writer(out, 8192);
  TRY(writer.write("{\n"));
  for (int field = 0; field < static_cast<int>(kKeys.size()); ++field) {
    std::string line = "  ";
    json::append_quoted(line, kKeys[field]);
    line += ": ";
    line += value_text(*this, field, "\n    ", "\n  ");
    line += field == kFieldPlatform ? "\n" : ",\n";
    TRY(writer.write(line));
  }
  TRY(writer.write("}"));
  // The writer buffers, so the last bytes, and an error in writing them, may only surface here;
  // the caller must not commit before this succeeds.
  return writer.flush();
}

// Signatures cover this text, so a change to the key order, the spacing or the quoting changes
// what is signed.
std::string Announcement::compact() const {
  std::string out = "{";
  for (int field = 0; field < static_cast<int>(kKeys.size()); ++field) {
    if (field) out += ',';
    json::append_quoted(out, kKeys[field]);
    out += ':';
    out += value_text(*this, field, "", "");
  }
  out += '}';
  return out;
}

void Announcement::encode_key(std::span<const std::uint8_t> bytes) { KEY = arcela_core::hex_encode(bytes); }

Result<Bytes> Announcement::decode_key() const { return arcela_core::hex_decode(KEY); }

std::string Announcement::get_file_name(const std::string& extension) const { return BASE_NAME + "." + extension; }

// Uses BASE_NAME as it stands; for a record that was read, check_file_name has to come first to
// keep the path in its folder.
fs::path Announcement::get_file(const std::string& extension) const {
  return arcela_core::system::native_path(get_file_name(extension));
}

// The explicit lengths 4 and 3 keep the NUL in the set; a string_view made from the bare literal
// would stop before it.
bool is_plain_file_name(std::string_view name) {
  // On Windows a colon makes a name another folder's ("C:x", relative to
  // that drive's current folder) or a file's stream ("x:y").
  const std::string_view not_in_name = arcela_core::system::kNativeStyle == arcela_core::system::PathStyle::windows
                                           ? std::string_view("/\\:\0", 4)
                                           : std::string_view("/\\\0", 3);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(not_in_name) == std::string_view::npos;
}

// `field` only labels the message. The refused value is quoted there because it comes from
// outside.
Status check_file_name(const char* field, const std::string& value) {
  if (is_plain_file_name(value)) return {};
  return fail(fmt::format("{} in het aanmeldbericht is geen gewone bestandsnaam: {}", field, arcela_core::quote(value)));
}

}  // namespace arcela::announcement
