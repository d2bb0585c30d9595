#include "format/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <vector>

#include "stream/file.h"
#include "stream/file_look.h"
#include "system/clock.h"
#include "system/path.h"

namespace fs = std::filesystem;

namespace arcela_core::format {

namespace {

// A file up to this size is read once, into memory; a larger one is read
// twice, for its CRC-32 and then for its bytes.
constexpr std::size_t kHeld = 1 << 20;
constexpr std::size_t kReadBlock = 1 << 17;

constexpr std::uint64_t k32 = 0xFFFFFFFF;
constexpr std::uint64_t kEntryLimit16 = 0xFFFF;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEndSize = 22;
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;  // Unix, 6.3
constexpr std::uint16_t kNeeded = 10;
constexpr std::uint16_t kNeeded64 = 45;
constexpr std::uint16_t kUtf8Name = 1 << 11;
constexpr std::uint32_t kUnixMode = 0100755u << 16;

struct Entry {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of its local header
  std::uint32_t crc = 0;

  std::uint64_t data() const { return offset + kLocalHeaderSize + name.size(); }
  std::uint64_t data_end() const { return data() + size; }
};

// A name is marked UTF-8 when it is not plain ASCII.
std::uint16_t name_flags(const std::string& name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? 0 : kUtf8Name;
}

// An entry that starts at 0xFFFFFFFF or beyond needs ZIP64 in its central
// record: the offset field says 0xFFFFFFFF, and the ZIP64 field holds the
// offset. (Some writers leave that field empty at exactly 0xFFFFFFFF, and
// readers then find no offset where the mark sends them.)
bool central_is_zip64(const Entry& e) { return e.offset >= k32; }
std::size_t central_extra(const Entry& e) { return central_is_zip64(e) ? 12 : 0; }

// A header or end record as it goes into the file, little-endian.
class Record {
 public:
  void u16(std::uint64_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void text(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  std::span<const std::uint8_t> view() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

std::uint32_t crc_of(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace

DosTime DosTime::utc(std::time_t moment) {
  std::tm utc{};
  DosTime dos;
  if (!system::utc_time(moment, utc) || utc.tm_year < 80 || utc.tm_year > 207) return dos;
  dos.date = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  dos.time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return dos;
}

struct ZipWriter::State {
  stream::ByteSink* sink = nullptr;  // from write on
  DosTime when;
  std::vector<Entry> entries;
  std::uint64_t end_of_entries = 0;  // where the central directory starts
  std::vector<std::uint8_t> held;    // a small file, or a block of a large one
  Record header;

  Status put(std::span<const std::uint8_t> bytes) { return sink->put(bytes); }

  Status put_local_header(const Entry& e) {
    header.clear();
    header.u32(0x04034b50);
    header.u16(kNeeded);
    header.u16(name_flags(e.name));
    header.u16(0);  // stored
    header.u16(when.time);
    header.u16(when.date);
    header.u32(e.crc);
    header.u32(e.size);
    header.u32(e.size);
    header.u16(e.name.size());
    header.u16(0);
    header.text(e.name);
    return put(header.view());
  }

  Status put_central_header(const Entry& e) {
    bool zip64 = central_is_zip64(e);
    header.clear();
    header.u32(0x02014b50);
    header.u16(kMadeBy);
    header.u16(zip64 ? kNeeded64 : kNeeded);
    header.u16(name_flags(e.name));
    header.u16(0);
    header.u16(when.time);
    header.u16(when.date);
    header.u32(e.crc);
    header.u32(e.size);
    header.u32(e.size);
    header.u16(e.name.size());
    header.u16(central_extra(e));
    header.u16(0);  // comment
    header.u16(0);  // disk
    header.u16(0);  // internal attributes
    header.u32(kUnixMode);
    header.u32(std::min(e.offset, k32));
    header.text(e.name);
    if (zip64) {
      header.u16(0x0001);
      header.u16(8);
      header.u64(e.offset);
    }
    return put(header.view());
  }

  std::uint64_t central_size() const {
    std::uint64_t size = 0;
    for (const Entry& e : entries) size += kCentralHeaderSize + e.name.size() + central_extra(e);
    return size;
  }

  bool needs_end64() const {
    return entries.size() > kEntryLimit16 || end_of_entries > k32 ||
           std::any_of(entries.begin(), entries.end(), central_is_zip64);
  }

  Status put_end() {
    std::uint64_t cd_size = central_size(), cd_offset = end_of_entries, count = entries.size();
    header.clear();
    if (needs_end64()) {
      header.u32(0x06064b50);
      header.u64(kEnd64Size - 12);
      header.u16(kNeeded64);
      header.u16(kNeeded64);
      header.u32(0);
      header.u32(0);
      header.u64(count);
      header.u64(count);
      header.u64(cd_size);
      header.u64(cd_offset);
      header.u32(0x07064b50);
      header.u32(0);
      header.u64(cd_offset + cd_size);
      header.u32(1);
    }
    header.u32(0x06054b50);
    header.u16(0);
    header.u16(0);
    header.u16(std::min(count, kEntryLimit16));
    header.u16(std::min(count, kEntryLimit16));
    header.u32(std::min(cd_size, k32));
    header.u32(std::min(cd_offset, k32));
    header.u16(0);
    return put(header.view());
  }

  Status put_entry(std::size_t index);
  Status write_all_entries();
};

namespace {

std::string changed(const std::string& path) { return "File '" + path + "' changed while it was archived"; }

// Reads exactly `into.size()` bytes; a file that ends sooner changed.
Status read_exactly(int fd, std::span<std::uint8_t> into, const std::string& path) {
  while (!into.empty()) {
    auto n = system::read(fd, into);
    if (!n && n.error() == EINTR) continue;
    if (!n) return fail(Error::from_errno(n.error()));
    if (*n == 0) return fail(changed(path));
    into = into.subspan(*n);
  }
  return {};
}

}  // namespace

// A file that is gone, has another size than the walk saw, or is written to
// while it is read fails the archive: its entry would hold contents the file
// never had as a whole. A large file is read twice; the two reads must give
// the same CRC-32.
Status ZipWriter::State::put_entry(std::size_t index) {
  Entry& e = entries[index];
  // Without blocking: a FIFO swapped in for the file must not stall the run.
  auto open = system::open_for_reading(system::native_path(e.path));
  if (!open) {
    // The walk opened it, so it went away or was locked since.
    return fail(Error(changed(e.path), {Error::from_errno(open.error()).message()}));
  }
  stream::UniqueFd file(open->fd);
  const int raw = open->fd;
  stream::FileLook opened = stream::look_at_open(raw);
  if (!opened.ok()) return fail(Error::from_errno(opened.error));
  if (!opened.is_file() || opened.size != e.size) return fail(changed(e.path));
  if (e.size <= kHeld) {
    // The buffer only grows: growing it zeroes the new bytes, a pass for
    // nothing on each file larger than the one before.
    if (held.size() < e.size) held.resize(e.size);
    auto bytes = std::span(held).first(e.size);
    TRY(read_exactly(raw, bytes, e.path));
    e.crc = crc_of(0, bytes);
    TRY(put_local_header(e));
    TRY(put(bytes));
  } else {
    if (held.size() < kReadBlock) held.resize(kReadBlock);
    std::uint32_t first = 0;
    for (std::uint64_t left = e.size; left > 0;) {
      auto block = std::span(held).first(std::min<std::uint64_t>(left, kReadBlock));
      TRY(read_exactly(raw, block, e.path));
      first = crc_of(first, block);
      left -= block.size();
    }
    if (auto back = system::rewind(raw); !back) return fail(Error::from_errno(back.error()));
    e.crc = first;
    TRY(put_local_header(e));
    std::uint32_t second = 0;
    for (std::uint64_t left = e.size; left > 0;) {
      auto block = std::span(held).first(std::min<std::uint64_t>(left, kReadBlock));
      TRY(read_exactly(raw, block, e.path));
      second = crc_of(second, block);
      TRY(put(block));
      left -= block.size();
    }
    if (second != first) return fail(changed(e.path));
  }
  if (stream::FileLook now = stream::look_at_open(raw); !now.ok() || !opened.same_size_and_time(now))
    return fail(changed(e.path));
  return {};
}

Status ZipWriter::State::write_all_entries() {
  for (std::size_t i = 0; i < entries.size(); ++i) TRY(put_entry(i));
  for (const Entry& e : entries) TRY(put_central_header(e));
  return put_end();
}

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::open(DosTime when) {
  auto state = std::make_unique<State>();
  state->when = when;
  return ZipWriter(std::move(state));
}

Status ZipWriter::add(std::string name, std::string path, std::uint64_t size) {
  State& s = *state_;
  if (name.size() > 0xFFFF) return fail("Filename too long");
  std::uint64_t offset = s.end_of_entries;
  s.end_of_entries += kLocalHeaderSize + name.size() + size;
  s.entries.push_back(Entry{std::move(name), std::move(path), size, offset, 0});
  return {};
}

std::size_t ZipWriter::entries() const { return state_->entries.size(); }
const std::string& ZipWriter::path(std::size_t index) const { return state_->entries[index].path; }
std::uint64_t ZipWriter::size(std::size_t index) const { return state_->entries[index].size; }

std::uint64_t ZipWriter::size() const {
  const State& s = *state_;
  return s.end_of_entries + s.central_size() + (s.needs_end64() ? kEnd64Size + kEnd64LocatorSize : 0) + kEndSize;
}

std::uint64_t ZipWriter::data_offset(std::size_t index) const { return state_->entries[index].data(); }

Status ZipWriter::write(stream::ByteSink& sink) {
  state_->sink = &sink;
  return state_->write_all_entries();
}

}  // namespace arcela_core::format
