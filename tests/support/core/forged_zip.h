// Archives built byte by byte, as a hostile depositor would: every field of
// the local and central headers can be chosen on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ForgedEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;  ///< 8: the data is put in one stored deflate block
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> central_flags;  ///< the local flags when absent
  std::string extra;                           ///< the same extra field in both headers
  std::uint32_t mode = 0100755;                ///< upper half of the external attributes
  std::optional<std::uint32_t> size;           ///< the declared size, when it is to lie
  std::optional<std::string> central_name;     ///< the local name when absent
};

/// The archive: local headers with their data, central directory (made on
/// Unix) and end record.
std::string forge_zip(const std::vector<ForgedEntry>& entries);

/// An extra field of `id` holding `data`.
std::string extra_field(std::uint16_t id, const std::string& data);

/// The CRC-32 of `data`.
std::uint32_t crc32_of(const std::string& data);

/// An archive without ZIP64 records (as make writes a small one) taken
/// apart at its central directory, to be given another trailer.
struct SplitZip {
  std::string entries;               ///< local headers and data: the bytes before the central directory
  std::vector<std::string> central;  ///< each central header, whole
};
SplitZip split_zip(const std::string& archive);

/// A trailer as a hostile depositor would change it; the defaults give the
/// archive back as it was.
struct ForgedTrailer {
  std::string between;             ///< after the last entry's data
  std::uint16_t first_disk = 0;    ///< the first central header's disk number
  bool zip64 = false;              ///< the ZIP64 end record and locator as make writes them
  std::uint32_t locator_disks = 1; ///< the locator's total disks
  std::uint16_t end_disk = 0;      ///< the end record's disk number
  std::optional<std::uint16_t> on_disk;  ///< the end record's entries on this disk (all when absent)
  std::string after;               ///< after the end record
};
std::string forge_trailer(const SplitZip& zip, const ForgedTrailer& trailer);

/// A central directory hidden in the ZIP64 end record's extensible data,
/// where readers that take the end record alone (the locator counts 0
/// disks) and compute where the central directory lies from its size find
/// it (the central headers are padded with unused ZIP64 fields to make
/// room): it lists `name` alone, holding `data`.
std::string hide_central_directory(const SplitZip& zip, const std::string& name, const std::string& data);

/// A second ZIP64 end record at the end of the real one's extensible data,
/// 56 bytes before the locator, where some readers look instead of where
/// the locator points: its central directory lists the entries but entry
/// `dropped`, and `name` holding `data`.
std::string hide_zip64_end(const SplitZip& zip, std::size_t dropped, const std::string& name, const std::string& data);

}  // namespace testing_support
