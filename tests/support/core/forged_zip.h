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

}  // namespace testing_support
