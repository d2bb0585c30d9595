/*
 * Writes zip archives field by field into a string, without checking that the fields agree. One
 * pass over the entries grows the local part and the central directory side by side; the directory
 * and the end record are appended last.
 */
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

}  // namespace testing_support
