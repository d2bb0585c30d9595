#include "fingerprint_source.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "file.h"
#include "io/csv.h"
#include "io/zip_reader.h"
#include "text.h"

namespace fs = std::filesystem;

namespace arcela_core::stats {

namespace {

constexpr std::size_t kStackDepth = 20;
constexpr std::string_view kFolderHash = "00000000000000000000000000000000";

// The last name of `path`, trailing separators and "." components ignored;
// empty when there is none.
std::string_view last_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  return last == ".." ? std::string_view() : last;
}

// The text after the last dot of the last name; none when the name has no
// dot or only one as its first character.
std::optional<std::string_view> extension(std::string_view path) {
  std::string_view name = last_name(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character at `pos` of well-formed UTF-8 and moves past it.
char32_t next_char(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    pos += 1;
    return b0;
  }
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += n;
  return c;
}

// The fields of a well-formed UTF-8 line, split at runs of white space.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0, start = 0;
  bool in_field = false;
  while (pos < line.size()) {
    std::size_t here = pos;
    bool space = is_white_space(next_char(line, pos));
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
  explicit LineReader(FileReader reader) : reader_(std::move(reader)) {}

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
  FileReader reader_;
  std::array<std::uint8_t, 8192> block_;
  std::size_t pos_ = 0, len_ = 0;
};

struct LegacyParser {
  std::array<std::string, kStackDepth> stack;
  FileList list;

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
      stack[level] = std::move(name);
      return true;
    }
    if (level > kStackDepth) return false;
    std::string folder;
    for (std::size_t i = 0; i < level; ++i) {
      if (i) folder += '/';
      folder += stack[i];
    }
    list.push_back({std::move(folder), std::move(name), parse_number(fields[4]), std::string(hash)});
    return true;
  }
};

}  // namespace

Result<FileList> _read_fingerprint(const fs::path& path) {
  auto reader = TRY(FileReader::open(path));
  LineReader lines(std::move(reader));
  LegacyParser parser;
  std::string line;
  for (;;) {
    bool more = TRY(lines.next(line));
    if (!more) break;
    if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    if (line.empty() || line[0] == '%') continue;
    if (!parser.add(line)) fmt::print("Malformed line: {}\n", line);
  }
  return std::move(parser.list);
}

namespace {

// A file that starts like a ZIP archive: a local header, or the end record
// of an archive without entries.
bool holds_zip(int fd) {
  std::array<std::uint8_t, 4> head{};
  if (::pread(fd, head.data(), head.size(), 0) != 4 || head[0] != 'P' || head[1] != 'K') return false;
  return (head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6);
}

// The archive read through the descriptor that was checked.
Result<FileList> read_zip_fingerprint(FileReader& reader) {
  struct stat st;
  if (::fstat(reader.fd(), &st) != 0) return fail_errno();
  io::ZipLimits limits;
  limits.total = static_cast<std::uint64_t>(st.st_size);
  return io::read_zip(reader, limits);
}

}  // namespace

Result<FileList> read_fingerprint(const fs::path& path) {
  if (is_folder(path)) {
    fmt::print("Reading fingerprint from dir: {}\n", path.string());
    return get_file_list(path);
  }
  if (extension(path.native()) == "fp") {
    fmt::print("Reading fingerprint from fingerprint file: {}\n", path.string());
    return _read_fingerprint(path);
  }
  if (extension(path.native()) == "zip") {
    auto file = FileReader::open(path);
    if (file && holds_zip(file->fd())) {
      fmt::print("Reading fingerprint from ZIP archive: {}\n", path.string());
      return read_zip_fingerprint(*file);
    }
  }
  fmt::print("Reading fingerprint from CSV file: {}\n", path.string());
  return io::read_csv(path);
}

}  // namespace arcela_core::stats
