#include "format/zip_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <cerrno>
#include <vector>

#include "stream/file.h"
#include "stream/file_look.h"
#include "stream/ring.h"
#include "system/clock.h"
#include "system/path.h"
#include "system/process.h"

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
  system::HeldFile held;  // the file as the walk's look opened it, if kept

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

void local_header(const Entry& e, DosTime when, Record& header) {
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
}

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
    local_header(e, when, header);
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
  Status write_all_entries(unsigned threads);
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

// A file that is gone, has another size than the walk saw, or is written to
// while it is read fails the archive: its entry would hold contents the file
// never had as a whole. One open, one look at it, the reads, one look after.

// The file the walk's look kept open, with a look at it now; else (none
// kept, or it lost its name since) the file at its path opened, without
// blocking: a FIFO swapped in for the file must not stall the run.
system::Outcome<system::Opened> open_file(Entry& e) {
  if (auto fd = e.held.take()) {
    if (auto seen = system::look(*fd, false)) return system::Opened{*fd, *seen};
    (void)system::close(*fd);
  }
  return system::open_for_reading(system::native_path(e.path), false);
}

// The file of `e` opened, and the look its opening took.
Result<std::pair<stream::UniqueFd, stream::FileLook>> open_entry(Entry& e) {
  // The size the walk saw is what the file is held to; which file it is,
  // only through this descriptor.
  auto open = open_file(e);
  if (!open) {
    // The walk looked at it, so it went away or was locked since.
    return fail(Error(changed(e.path), {Error::from_errno(open.error()).message()}));
  }
  stream::UniqueFd file(open->fd);
  stream::FileLook opened = stream::look_of(open->look);
  if (!opened.is_file() || opened.size != e.size) return fail(changed(e.path));
  return std::pair(std::move(file), opened);
}

Status check_unchanged(int fd, const stream::FileLook& opened, const Entry& e) {
  if (stream::FileLook now = stream::look_at_open(fd, false); !now.ok() || !opened.same_size_and_time(now))
    return fail(changed(e.path));
  return {};
}

// A file of at most kHeld bytes, read whole into `into`, its CRC-32 set.
Status read_small(Entry& e, std::span<std::uint8_t> into) {
  auto [file, opened] = TRY(open_entry(e));
  TRY(read_exactly(file.get(), into, e.path));
  e.crc = crc_of(0, into);
  return check_unchanged(file.get(), opened, e);
}

}  // namespace

// A large file is read twice; the two reads must give the same CRC-32.
Status ZipWriter::State::put_entry(std::size_t index) {
  Entry& e = entries[index];
  if (e.size <= kHeld) {
    // The buffer only grows: growing it zeroes the new bytes, a pass for
    // nothing on each file larger than the one before.
    if (held.size() < e.size) held.resize(e.size);
    auto bytes = std::span(held).first(e.size);
    TRY(read_small(e, bytes));
    TRY(put_local_header(e));
    return put(bytes);
  }
  auto [file, opened] = TRY(open_entry(e));
  const int raw = file.get();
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
  return check_unchanged(raw, opened, e);
}

namespace {

// Small files are read on several threads, a run of them at a time: each
// entry's place in the archive is known from the walk, so a run's headers
// and bytes are laid out in one buffer by whichever thread reads it, and
// the buffers are put into the sink in order. A file read ahead fails the
// same way as one read in turn, and the first failure in the archive's
// order is the one returned.
// Only small files: for larger ones the bytes, not the calls, are the cost,
// and the run's copy into the sink would add to them.
constexpr std::size_t kRunFile = 16 << 10;
constexpr std::size_t kRunBytes = 128 << 10;
constexpr std::size_t kRunEntries = 256;

struct Run {
  std::size_t first = 0, end = 0;  // entries
  std::uint64_t offset = 0;        // of the first one's local header
  stream::Block bytes;
  std::optional<Error> error;
};

}  // namespace

Status ZipWriter::State::write_all_entries(unsigned threads) {
  if (threads < 2) {
    for (std::size_t i = 0; i < entries.size(); ++i) TRY(put_entry(i));
  } else {
    constexpr std::uint64_t kNone = static_cast<std::uint64_t>(-1);
    std::atomic<std::uint64_t> first_failure = kNone;
    auto read_run = [&](Run& run, std::uint64_t number, unsigned worker) {
      if (worker != 0) system::own_descriptor_table();
      if (number > first_failure.load()) return;
      run.bytes.resize(entries[run.end - 1].data_end() - run.offset);
      Record local;
      for (std::size_t i = run.first; i < run.end; ++i) {
        Entry& e = entries[i];
        std::uint8_t* at = run.bytes.data() + (e.offset - run.offset);
        Status read = read_small(e, {at + kLocalHeaderSize + e.name.size(), e.size});
        if (!read) {
          run.error = std::move(read.error());
          std::uint64_t seen = first_failure.load();
          while (number < seen && !first_failure.compare_exchange_weak(seen, number)) {
          }
          return;
        }
        local.clear();
        local_header(e, when, local);
        std::memcpy(at, local.view().data(), local.view().size());
      }
    };
    stream::ItemRing<Run> ring(2 * threads + 2, read_run, threads);
    std::size_t pushed = 0, put_runs = 0;
    auto put_next = [&]() -> Status {
      std::optional<Run> run = ring.pop();
      ++put_runs;
      if (run->error) return fail(std::move(*run->error));
      return put(run->bytes);
    };
    for (std::size_t i = 0; i < entries.size();) {
      if (entries[i].size > kRunFile) {
        // In turn, once everything before it is in the sink.
        while (put_runs < pushed) TRY(put_next());
        TRY(put_entry(i++));
        continue;
      }
      Run run{.first = i, .end = i, .offset = entries[i].offset};
      while (run.end < entries.size() && entries[run.end].size <= kRunFile && run.end - run.first < kRunEntries &&
             (run.end == run.first || entries[run.end].data_end() - run.offset <= kRunBytes))
        ++run.end;
      i = run.end;
      while (ring.full()) TRY(put_next());
      ring.push(std::move(run));
      ++pushed;
    }
    while (put_runs < pushed) TRY(put_next());
  }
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

Status ZipWriter::add(std::string name, std::string path, std::uint64_t size, system::HeldFile held) {
  State& s = *state_;
  if (name.size() > 0xFFFF) return fail("Filename too long");
  std::uint64_t offset = s.end_of_entries;
  s.end_of_entries += kLocalHeaderSize + name.size() + size;
  s.entries.push_back(Entry{std::move(name), std::move(path), size, offset, 0, std::move(held)});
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

Status ZipWriter::write(stream::ByteSink& sink, unsigned threads) {
  state_->sink = &sink;
  return state_->write_all_entries(threads);
}

}  // namespace arcela_core::format
