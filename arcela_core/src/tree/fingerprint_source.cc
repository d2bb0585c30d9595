#include "tree/fingerprint_source.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "stream/counting_reader.h"
#include "stream/file.h"
#include "stream/file_look.h"
#include "format/csv.h"
#include "format/zip_reader.h"
#include "crypto/checksum.h"
#include "base/progress.h"
#include "base/text.h"
#include "system/file.h"

namespace fs = std::filesystem;

namespace arcela_core::tree {

namespace {

constexpr std::size_t kStackDepth = 20;
constexpr std::string_view kFolderHash = "00000000000000000000000000000000";

// The text after the last dot of the last name; none when the name has no
// dot or only one as its first character.
std::optional<std::string_view> extension(std::string_view path) {
  std::string_view name = last_name(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_folder(const fs::path& path) { return stream::look_at(path).is_folder(); }

// The fields of a well-formed UTF-8 line, split at runs of white space.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0, start = 0;
  bool in_field = false;
  while (pos < line.size()) {
    std::size_t here = pos;
    auto c = next_code_point(line.substr(pos));
    bool space = c && is_white_space(c->value);
    pos += c ? c->length : 1;
    if (space && in_field) fields.push_back(line.substr(start, here - start));
    if (!space && !in_field) start = here;
    in_field = !space;
  }
  if (in_field) fields.push_back(line.substr(start));
  return fields;
}

// An unsigned decimal number with an optional "+"; 0 for any other text and
// for values beyond 64 bits.
std::uint64_t parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Splits a file into lines through an 8 KiB block; the line end (LF, and a
// CR right before it) is not part of the line.
class LineReader {
 public:
  explicit LineReader(stream::FileReader reader) : reader_(std::move(reader)) {}

  // The next line into `line`; false at the end of the file.
  Result<bool> next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        len_ = TRY(reader_.read(block_));
        pos_ = 0;
        if (len_ == 0) return !line.empty();
      }
      const char* begin = reinterpret_cast<const char*>(block_.data()) + pos_;
      std::string_view rest(begin, len_ - pos_);
      std::size_t lf = rest.find('\n');
      if (lf == std::string_view::npos) {
        line.append(rest);
        pos_ = len_;
        continue;
      }
      line.append(rest.substr(0, lf));
      pos_ += lf + 1;
      if (line.ends_with('\r')) line.pop_back();
      return true;
    }
  }

 private:
  stream::FileReader reader_;
  std::array<std::uint8_t, 8192> block_;
  std::size_t pos_ = 0, len_ = 0;
};

// Keeps what it reads in about the room of the input: each folder name
// once, and a file line only a reference to the stack as it stood (the
// stack is never cleared, so a file sees whatever names are left at every
// level). The full folder paths are made at the end, and only up to
// kMaxFolderBytes in all: 20 levels of long names under many files would
// otherwise multiply a small file into gigabytes.
class LegacyParser {
 public:
  LegacyParser() { names_.emplace_back(); stack_.fill(0); }

  // Handles one data line; false when it is malformed.
  bool add(std::string_view line) {
    std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() < 6) return false;
    std::uint64_t level = parse_number(fields[0]);
    std::string_view hash = fields[1];
    std::string name(fields[5]);
    for (std::size_t i = 6; i < fields.size(); ++i) {
      name += ' ';
      name += fields[i];
    }
    if (hash == kFolderHash) {
      if (level >= kStackDepth) return false;
      std::erase(name, '\\');
      stack_[level] = static_cast<std::uint32_t>(names_.size());
      names_.push_back(std::move(name));
      snapshot_current_ = false;
      return true;
    }
    if (level > kStackDepth) return false;
    if (!snapshot_current_) {
      snapshots_.push_back(stack_);
      snapshot_current_ = true;
    }
    std::uint32_t snapshot = static_cast<std::uint32_t>(snapshots_.size() - 1);
    files_.push_back({snapshot, static_cast<std::uint32_t>(level), std::move(name), parse_number(fields[4]),
                      std::string(hash)});
    return true;
  }

  // The entries with their full folder paths.
  Result<format::FileList> finish() {
    std::uint64_t bytes = 0;
    for (const File& f : files_) {
      bytes += folder_length(f);
      if (bytes > kMaxFolderBytes)
        return fail(fmt::format("the folder paths of the fingerprint file take more than {} MiB in full",
                                kMaxFolderBytes >> 20));
    }
    format::FileList list;
    list.reserve(files_.size());
    for (File& f : files_) {
      std::string folder;
      folder.reserve(folder_length(f));
      for (std::uint32_t i = 0; i < f.level; ++i) {
        if (i) folder += '/';
        folder += names_[snapshots_[f.snapshot][i]];
      }
      list.push_back({std::move(folder), std::move(f.name), f.size, std::move(f.hash)});
    }
    return list;
  }

 private:
  static constexpr std::uint64_t kMaxFolderBytes = 256u << 20;
  using Stack = std::array<std::uint32_t, kStackDepth>;  // indexes into names_
  struct File {
    std::uint32_t snapshot;
    std::uint32_t level;
    std::string name;
    std::uint64_t size;
    std::string hash;
  };

  std::uint64_t folder_length(const File& f) const {
    std::uint64_t length = f.level > 0 ? f.level - 1 : 0;
    for (std::uint32_t i = 0; i < f.level; ++i) length += names_[snapshots_[f.snapshot][i]].size();
    return length;
  }

  std::vector<std::string> names_;  // 0: the empty name of a level never set
  Stack stack_;
  std::vector<Stack> snapshots_;
  bool snapshot_current_ = false;
  std::vector<File> files_;
};

}  // namespace

namespace {

// A file that cannot be opened is named: the system's text alone does not
// say which of the two sides of a comparison is missing.
Result<stream::FileReader> open_named(const fs::path& path) {
  auto file = stream::FileReader::open(path);
  if (!file) return fail(file.error().about(fmt::format("Fingerprintbestand '{}'", system::path_text(path))));
  return file;
}

}  // namespace

Result<format::FileList> read_legacy_fingerprint(const fs::path& path) {
  auto reader = TRY(open_named(path));
  LineReader lines(std::move(reader));
  LegacyParser parser;
  std::string line;
  for (;;) {
    bool more = TRY(lines.next(line));
    if (!more) break;
    if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    if (line.empty() || line[0] == '%') continue;
    if (!parser.add(line)) progress::line("Malformed line: {}", line);
  }
  return parser.finish();
}

namespace {

// A file that starts like a ZIP archive: a local header, or the end record
// of an archive without entries.
bool holds_zip(int fd) {
  std::array<std::uint8_t, 4> head{};
  auto got = system::read_at(fd, head, 0);
  if (!got || *got != 4 || head[0] != 'P' || head[1] != 'K') return false;
  return (head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6);
}

// The archive read through the descriptor that was checked. Every entry is
// inflated and checksummed, which takes a while for a large archive: the
// bytes read and the files done go into `tally`, when there is one.
Result<format::FileList> read_zip_fingerprint(stream::FileReader& reader, progress::Tally* tally) {
  stream::FileLook look = stream::look_at_open(reader.fd());
  if (!look.ok()) return fail(Error::from_errno(look.error));
  format::ZipLimits limits;
  limits.total = look.size;
  auto md5 = TRY(crypto::checksum::Md5::create());
  if (!tally) return format::read_zip(reader, md5, limits);
  stream::CountingReader counted(reader, tally);
  format::FileList list;
  TRY(format::read_zip(counted, md5, limits, [&](format::FileRow& entry) -> Status {
    ++tally->files;
    list.push_back(std::move(entry));
    return {};
  }));
  return list;
}

}  // namespace

Result<format::FileList> read_fingerprint(const fs::path& path, unsigned threads, progress::Tally* tally) {
  if (is_folder(path)) {
    progress::line("Reading fingerprint from dir: {}", path);
    return get_file_list(path, threads, tally);
  }
  if (extension(system::path_text(path)) == "fp") {
    progress::line("Reading fingerprint from fingerprint file: {}", path);
    return read_legacy_fingerprint(path);
  }
  if (extension(system::path_text(path)) == "zip") {
    auto file = stream::FileReader::open(path);
    if (file && holds_zip(file->fd())) {
      progress::line("Reading fingerprint from ZIP archive: {}", path);
      return read_zip_fingerprint(*file, tally);
    }
  }
  progress::line("Reading fingerprint from CSV file: {}", path);
  auto file = TRY(open_named(path));
  return format::read_csv(std::move(file));
}

}  // namespace arcela_core::tree
