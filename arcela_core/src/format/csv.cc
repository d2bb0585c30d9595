/*
 * Turns file lists into fingerprint CSV text and back. Writing formats one row at a time, with the
 * header in front of the first. Reading passes bytes through a source with one byte of lookahead
 * to a reader that cuts them into records; the header record then fixes where the four columns sit
 * and how many fields a record must have, so it has to be read before the rows. Syntax errors and
 * column or size errors both take their position from the reader's counters.
 */
#include "format/csv.h"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "stream/buffered_reader.h"
#include "stream/file.h"

namespace arcela_core::format {

namespace {

// A field goes out bare unless a comma, quote, CR or LF in it would be read as syntax. Inside
// quotes a quote is doubled: a"b becomes "a""b".
void append_field(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Pulls bytes from a file through a 64 KiB block.
class ByteSource {
 public:
  explicit ByteSource(stream::FileReader reader) : file_(std::move(reader)), in_(file_, 65536) {}
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The next byte, or nullopt at the end.
  Result<std::optional<char>> get() {
    auto byte = TRY(in_.next(1));
    // An empty result from the buffer means the end of the file, not an error; errors have already
    // left through TRY.
    if (byte.empty()) return std::nullopt;
    return static_cast<char>(byte[0]);
  }
  Result<std::optional<char>> peek() {
    auto byte = TRY(in_.peek());
    if (!byte) return std::nullopt;
    return static_cast<char>(*byte);
  }

 private:
  // Declared before in_, whose constructor takes it: members are built in declaration order.
  stream::FileReader file_;
  stream::BufferedReader in_;
};

class CsvReader {
 public:
  explicit CsvReader(stream::FileReader reader) : source_(std::move(reader)) {}

  // Reports the line where the record began, not the current one, so a fault after a line break
  // inside quotes still points to the record's first line.
  Error error(const std::string& what) const {
    return Error(fmt::format("CSV error: record {} (line {}): {}", record_, record_line_, what));
  }

  // Reads the next record into `fields`; false at the end of the file.
  // Empty lines are skipped.
  Result<bool> next(std::vector<std::string>& fields) {
    fields.clear();
    for (;;) {
      // Peeking leaves the record's first byte for read_field. Blank lines are passed before
      // record_line_ is set, so they count as lines but not as records.
      auto c = TRY(source_.peek());
      if (!c) return false;
      if (*c != '\n' && *c != '\r') break;
      TRY(end_of_line());
    }
    // The first record keeps number 0, which makes the header record 0 and the first data row
    // record 1.
    if (started_) ++record_;
    started_ = true;
    record_line_ = line_;
    for (;;) {
      std::string field;
      bool more = TRY(read_field(field));
      fields.push_back(std::move(field));
      if (!more) return true;
    }
  }

 private:
  // Consumes a line end (LF, CR or CRLF).
  Status end_of_line() {
    auto c = TRY(source_.get());
    if (c == '\r') {
      // CR and LF together are one line end; left in place, the LF would count as a second line.
      auto n = TRY(source_.peek());
      if (n == '\n') TRY(source_.get());
    }
    ++line_;
    return {};
  }

  // Reads one field; true when another field of the same record follows.
  Result<bool> read_field(std::string& field) {
    auto c = TRY(source_.peek());
    if (c == '"') {
      TRY(source_.get());
      for (;;) {
        auto q = TRY(source_.get());
        if (!q) return std::unexpected(error("unterminated quoted field"));
        if (*q == '\n') ++line_;
        if (*q != '"') {
          field += *q;
          continue;
        }
        // A quote followed by another is one literal quote; a quote followed by something else
        // closes the field.
        auto n = TRY(source_.peek());
        if (n != '"') break;
        TRY(source_.get());
        field += '"';
      }
      return after_field();
    }
    for (;;) {
      auto n = TRY(source_.peek());
      // The terminator stays unread for after_field to judge. After a comma at the end of the file
      // this gives an empty last field.
      if (!n || *n == ',' || *n == '\n' || *n == '\r') return after_field();
      field += *n;
      TRY(source_.get());
    }
  }

  // After a field: a comma, a line end or the end; anything else can only
  // follow a closing quote.
  Result<bool> after_field() {
    auto c = TRY(source_.peek());
    if (!c) return false;
    if (*c == ',') {
      TRY(source_.get());
      return true;
    }
    if (*c == '\n' || *c == '\r') {
      TRY(end_of_line());
      return false;
    }
    return std::unexpected(error("unexpected character after a quoted field"));
  }

  ByteSource source_;
  std::size_t line_ = 1;
  std::size_t record_line_ = 1;
  std::size_t record_ = 0;
  bool started_ = false;
};

// The order matters: read_csv uses the position in this array as the index into its column table.
constexpr std::array<const char*, 4> kColumns = {"folder", "file", "size", "hash"};

Result<std::uint64_t> parse_size(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole field: "12a" stops early and 18446744073709551616 overflows 64
  // bits, so both are refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || text[0] == '-')
    return fail(fmt::format("field `size`: invalid unsigned integer \"{}\"", text));
  return value;
}

}  // namespace

std::string csv_row(const FileRow& entry) {
  std::string out;
  append_field(out, entry.folder);
  out += ',';
  append_field(out, entry.file);
  out += ',';
  out += std::to_string(entry.size);
  out += ',';
  append_field(out, entry.hash);
  out += '\n';
  return out;
}

Status write_file_list(stream::OutputFile& out, const FileList& list) {
  stream::FileWriter writer(out);
  // Written with the first row, so an empty list gives an empty file, which read_csv accepts as an
  // empty list.
  bool header = true;
  for (const FileRow& entry : list) {
    if (header) TRY(writer.write("folder,file,size,hash\n"));
    header = false;
    TRY(writer.write(csv_row(entry)));
  }
  return writer.flush();
}

Status write_file_list(const std::filesystem::path& path, const FileList& list) {
  auto out = TRY(stream::OutputFile::create(path));
  TRY(write_file_list(out, list));
  // Reached only when the rows were written and flushed; an earlier error returns without
  // committing.
  return out.commit();
}

Result<FileList> read_csv(const std::filesystem::path& path) {
  auto file = TRY(stream::FileReader::open(path));
  return read_csv(std::move(file));
}

Result<FileList> read_csv(stream::FileReader file) {
  FileList list;
  TRY(read_csv(std::move(file), [&](FileRow& entry) -> Status {
    list.push_back(std::move(entry));
    return {};
  }));
  return list;
}

Status read_csv(stream::FileReader file, const std::function<Status(FileRow&)>& row) {
  CsvReader reader(std::move(file));
  std::vector<std::string> fields;
  bool header = TRY(reader.next(fields));
  if (!header) return {};
  if (!fields.empty() && fields[0].starts_with("\xEF\xBB\xBF")) fields[0].erase(0, 3);
  std::array<std::size_t, 4> column{};
  for (std::size_t c = 0; c < kColumns.size(); ++c) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Names must match exactly, in any column order. Other columns are ignored, even when
      // repeated; a repeated wanted column is an error.
      if (fields[i] != kColumns[c]) continue;
      if (found++) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", kColumns[c])));
      column[c] = i;
    }
    if (!found) return std::unexpected(reader.error(fmt::format("missing field `{}`", kColumns[c])));
  }
  const std::size_t width = fields.size();
  for (;;) {
    bool more = TRY(reader.next(fields));
    if (!more) break;
    if (fields.size() != width)
      return std::unexpected(reader.error(fmt::format(
          "found record with {} fields, but the header has {} fields", fields.size(), width)));
    auto size = parse_size(fields[column[2]]);
    if (!size) return std::unexpected(reader.error(size.error().message()));
    // The four names differ, so the four positions do too and no text is moved from twice. The
    // next record clears the vector first.
    FileRow entry{std::move(fields[column[0]]), std::move(fields[column[1]]), *size,
                       std::move(fields[column[3]])};
    TRY(row(entry));
  }
  return {};
}

}  // namespace arcela_core::format
