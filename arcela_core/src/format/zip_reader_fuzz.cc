// The stream ZIP reader over any bytes: it ends with a list or an error, a
// list only holds names that stay inside their folder and sizes the input
// could carry, and reading the same bytes a few at a time gives the same.
// In strict mode, what is accepted is unique, regular, stored entries whose
// sizes and CRC-32 hold: each is found again in the input by an independent
// walk of its local headers, its bytes stored as they are.
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "format/zip_names.h"
#include "format/zip_reader.h"
#include "crypto/checksum.h"

namespace format = arcela_core::format;

namespace {

class TrickleReader : public arcela_core::stream::Reader {
 public:
  TrickleReader(const std::uint8_t* data, std::size_t size) : inner_(std::span(data, size)) {}
  arcela_core::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    return inner_.read(out.first(std::min<std::size_t>(out.size(), 5)));
  }

 private:
  arcela_core::stream::BytesReader inner_;
};

std::uint32_t le(const std::uint8_t* p, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::uint64_t le64(const std::uint8_t* p) { return le(p, 4) | std::uint64_t{le(p + 4, 4)} << 32; }

// A size field of a local header: itself, or where it is the ZIP64 mark,
// the value of the ZIP64 extra field in its turn (size before compressed).
struct Sizes {
  std::uint64_t size, compressed;
};
Sizes local_sizes(const std::uint8_t* h, const std::uint8_t* extra, std::size_t extra_length) {
  Sizes sizes{le(h + 18, 4), le(h + 14, 4)};
  std::size_t next = 0;
  for (std::size_t at = 0; at + 4 <= extra_length;) {
    std::size_t length = le(extra + at + 2, 2);
    if (le(extra + at, 2) == 1) {
      for (std::uint64_t* field : {&sizes.size, &sizes.compressed})
        if (*field == 0xFFFFFFFF && 8 * (next + 1) <= length) *field = le64(extra + at + 4 + 8 * next++);
      break;
    }
    at += 4 + length;
  }
  return sizes;
}

std::string path_of(const arcela_core::format::FileRow& entry) {
  return entry.folder.empty() ? entry.file : entry.folder + "/" + entry.file;
}

// The local headers from the start of the input, as the entries an
// accepted archive must be: stored, its size in both fields, its CRC-32
// that of the bytes that follow it.
void check_strict(const std::uint8_t* data, std::size_t size, const arcela_core::format::FileList& list) {
  std::size_t at = 0;
  std::set<std::string> seen;
  for (const auto& entry : list) {
    FUZZ_CHECK(at + 30 <= size && le(data + at, 4) == 0x04034b50);
    const std::uint8_t* h = data + at + 4;
    FUZZ_CHECK(le(h + 4, 2) == 0);  // stored
    std::size_t name_length = le(h + 22, 2), extra_length = le(h + 24, 2);
    FUZZ_CHECK(at + 30 + name_length + extra_length <= size);
    auto [length, compressed] = local_sizes(h, h + 26 + name_length, extra_length);
    FUZZ_CHECK(compressed == length && length == entry.size);
    std::string name(reinterpret_cast<const char*>(h + 26), name_length);
    FUZZ_CHECK(name == path_of(entry));
    std::size_t start = at + 30 + name_length + extra_length;
    FUZZ_CHECK(start <= size && length <= size - start);
    FUZZ_CHECK(crc32(0, data + start, static_cast<uInt>(length)) == le(h + 10, 4));
    FUZZ_CHECK(!name.ends_with('/'));
    FUZZ_CHECK(seen.insert(format::ArchiveNames::normal_form(name)).second);
    at = start + length;
  }
  // No name is the folder of another.
  for (const std::string& name : seen) FUZZ_CHECK(seen.lower_bound(name + "/") == seen.lower_bound(name + "0"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool strict : {false, true}) {
    format::ZipLimits limits;
    limits.max_entries = 64;
    limits.total = size;
    limits.strict = strict;
    arcela_core::stream::BytesReader whole(std::span(data, size));
    auto md5 = arcela_core::crypto::checksum::Md5::create();
    FUZZ_CHECK(md5.has_value());
    auto list = format::read_zip(whole, *md5, limits);
    TrickleReader trickle(data, size);
    auto again = format::read_zip(trickle, *md5, limits);
    FUZZ_CHECK(list.has_value() == again.has_value());
    if (!list) {
      FUZZ_CHECK(!list.error().message().empty());
      FUZZ_CHECK(list.error() == again.error());
      continue;
    }
    FUZZ_CHECK(*list == *again);
    for (const auto& entry : *list) {
      FUZZ_CHECK(format::is_safe_entry_name(path_of(entry)));
      FUZZ_CHECK(entry.hash.size() == 32);
    }
    if (strict) check_strict(data, size, *list);
  }
  return 0;
}
