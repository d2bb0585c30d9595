#include "forged_zip.h"

#include <zlib.h>

namespace testing_support {

namespace {

// Lowest byte first; higher bytes that do not fit are dropped.
void le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Deflate data as one final stored block: any inflater takes it.
std::string stored_block(const std::string& data) {
  // The byte 1 marks a final block of the stored type; the length and its complement follow. "abc"
  // gives 01 03 00 fc ff and then the data. Lengths are 16 bits, so data must stay below 65536
  // bytes.
  std::string out = "\x01";
  le(out, data.size(), 2);
  le(out, static_cast<std::uint16_t>(~data.size()), 2);
  return out + data;
}

}  // namespace

std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string extra_field(std::uint16_t id, const std::string& data) {
  std::string out;
  le(out, id, 2);
  le(out, data.size(), 2);
  return out + data;
}

std::string forge_zip(const std::vector<ForgedEntry>& entries) {
  std::string out, central;
  for (const ForgedEntry& e : entries) {
    std::string stored = e.method == 8 ? stored_block(e.data) : e.data;
    // A false size also becomes the compressed size, except with method 8, which keeps the true
    // block length: 3 bytes of data give 8.
    std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
    std::uint32_t compressed = e.method == 8 ? static_cast<std::uint32_t>(stored.size()) : size;
    // Taken before the local header is written, since the central record must point at its start.
    std::uint64_t offset = out.size();
    le(out, 0x04034b50, 4), le(out, 10, 2), le(out, e.flags, 2), le(out, e.method, 2), le(out, 0, 4);
    le(out, crc32_of(e.data), 4), le(out, compressed, 4), le(out, size, 4);
    le(out, e.name.size(), 2), le(out, e.extra.size(), 2);
    out += e.name + e.extra + stored;
    const std::string& name = e.central_name.value_or(e.name);
    le(central, 0x02014b50, 4), le(central, 0x033f, 2), le(central, 10, 2), le(central, e.central_flags.value_or(e.flags), 2);
    le(central, e.method, 2), le(central, 0, 4), le(central, crc32_of(e.data), 4), le(central, compressed, 4);
    le(central, size, 4), le(central, name.size(), 2), le(central, e.extra.size(), 2), le(central, 0, 2);
    le(central, 0, 2), le(central, 0, 2), le(central, std::uint64_t{e.mode} << 16, 4), le(central, offset, 4);
    central += name + e.extra;
  }
  // Must be read before the directory is appended.
  std::uint64_t central_offset = out.size();
  out += central;
  le(out, 0x06054b50, 4), le(out, 0, 4), le(out, entries.size(), 2), le(out, entries.size(), 2);
  le(out, central.size(), 4), le(out, central_offset, 4), le(out, 0, 2);
  return out;
}

namespace {

std::uint64_t le_at(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void put_at(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A stored entry's local header and data, as make writes them.
std::string local_entry(const std::string& name, const std::string& data) {
  std::string out;
  le(out, 0x04034b50, 4), le(out, 10, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 4);
  le(out, crc32_of(data), 4), le(out, data.size(), 4), le(out, data.size(), 4);
  le(out, name.size(), 2), le(out, 0, 2);
  return out + name + data;
}

// Its central header, its local header at `offset`.
std::string central_entry(const std::string& name, const std::string& data, std::uint64_t offset) {
  std::string out;
  le(out, 0x02014b50, 4), le(out, 0x033f, 2), le(out, 10, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 4);
  le(out, crc32_of(data), 4), le(out, data.size(), 4), le(out, data.size(), 4);
  le(out, name.size(), 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2);
  le(out, 0100755u << 16, 4), le(out, offset, 4);
  return out + name;
}

std::string with_extra(std::string header, const std::string& extra) {
  put_at(header, 30, le_at(header, 30, 2) + extra.size(), 2);
  header.insert(46 + le_at(header, 28, 2) + le_at(header, 30, 2) - extra.size(), extra);
  return header;
}

// The ZIP64 end record of a central directory of `count` entries and
// `size` bytes at `offset`, with `extensible` data after its 44 bytes.
std::string zip64_end(std::uint64_t count, std::uint64_t size, std::uint64_t offset, const std::string& extensible = "") {
  std::string out;
  le(out, 0x06064b50, 4), le(out, 44 + extensible.size(), 8), le(out, 45, 2), le(out, 45, 2), le(out, 0, 4), le(out, 0, 4);
  le(out, count, 8), le(out, count, 8), le(out, size, 8), le(out, offset, 8);
  return out + extensible;
}

std::string locator(std::uint64_t end64, std::uint32_t disks) {
  std::string out;
  le(out, 0x07064b50, 4), le(out, 0, 4), le(out, end64, 8), le(out, disks, 4);
  return out;
}

// The end record; in a ZIP64 archive with the marks make writes.
std::string end_record(std::uint64_t count, std::uint64_t size, std::uint64_t offset, bool marks, std::uint16_t disk = 0,
                       std::optional<std::uint16_t> on_disk = {}) {
  std::string out;
  le(out, 0x06054b50, 4), le(out, disk, 2), le(out, 0, 2);
  le(out, on_disk.value_or(marks ? 0xFFFF : count), 2), le(out, marks ? 0xFFFF : count, 2);
  le(out, marks ? 0xFFFFFFFF : size, 4), le(out, marks ? 0xFFFFFFFF : offset, 4), le(out, 0, 2);
  return out;
}

}  // namespace

SplitZip split_zip(const std::string& archive) {
  std::size_t end = archive.size() - 22;
  std::size_t count = le_at(archive, end + 10, 2), offset = le_at(archive, end + 16, 4);
  SplitZip zip{archive.substr(0, offset), {}};
  for (std::size_t at = offset; zip.central.size() < count;) {
    std::size_t length = 46 + le_at(archive, at + 28, 2) + le_at(archive, at + 30, 2) + le_at(archive, at + 32, 2);
    zip.central.push_back(archive.substr(at, length));
    at += length;
  }
  return zip;
}

std::string forge_trailer(const SplitZip& zip, const ForgedTrailer& trailer) {
  std::string out = zip.entries + trailer.between, central;
  for (std::string header : zip.central) {
    if (central.empty()) put_at(header, 34, trailer.first_disk, 2);
    central += header;
  }
  std::uint64_t offset = out.size();
  out += central;
  if (trailer.zip64) {
    std::uint64_t end64 = out.size();
    out += zip64_end(zip.central.size(), central.size(), offset) + locator(end64, trailer.locator_disks);
  }
  out += end_record(zip.central.size(), central.size(), offset, trailer.zip64, trailer.end_disk, trailer.on_disk);
  return out + trailer.after;
}

// A reader that takes the end record alone seeks to its offset less the
// central directory's size and takes the first central header from there
// on; the local header offsets in it count from where it stands as
// the end record's offset does from the central directory.
std::string hide_central_directory(const SplitZip& zip, const std::string& name, const std::string& data) {
  const std::string padding = extra_field(0x0001, std::string(64, '\0'));
  std::string central;
  for (const std::string& header : zip.central) central += with_extra(header, padding);
  const std::uint64_t offset = zip.entries.size(), size = central.size(), end64 = offset + size;
  const std::string local = local_entry(name, data);
  const std::string fake_end = end_record(1, 0, 0, false);
  const std::uint64_t fake_central = 46 + name.size();
  // The search starts 76 bytes (the ZIP64 end record and locator) plus the
  // extensible data past the real central directory: after the real
  // record's fixed part, before the fake central header.
  const std::uint64_t room = local.size() + fake_central + fake_end.size();
  const std::uint64_t filler = size > 76 + room ? size - 76 - room + 1 : 0;
  const std::uint64_t local_at = end64 + 56 + filler, central_at = local_at + local.size();
  std::string extensible = std::string(filler, '\0') + local +
                           central_entry(name, data, local_at - (central_at - offset)) + fake_end;
  std::string out = zip.entries + central + zip64_end(zip.central.size(), size, offset, extensible);
  out += locator(end64, 0);
  return out + end_record(zip.central.size(), size, offset, false);
}

// Such a reader takes the record 56 bytes before the locator, and the
// central directory the size it gives before that record.
std::string hide_zip64_end(const SplitZip& zip, std::size_t dropped, const std::string& name, const std::string& data) {
  std::string central;
  for (const std::string& header : zip.central) central += header;
  const std::uint64_t offset = zip.entries.size(), size = central.size(), end64 = offset + size;
  const std::uint64_t local_at = end64 + 56;
  const std::string local = local_entry(name, data);
  std::string fake;
  for (std::size_t i = 0; i < zip.central.size(); ++i)
    if (i != dropped) fake += zip.central[i];
  fake += central_entry(name, data, local_at);
  const std::uint64_t fake_at = local_at + local.size();
  std::string extensible = local + fake + zip64_end(zip.central.size(), fake.size(), fake_at);
  std::string out = zip.entries + central + zip64_end(zip.central.size(), size, offset, extensible);
  out += locator(end64, 1);
  return out + end_record(zip.central.size(), size, offset, true);
}

}  // namespace testing_support
