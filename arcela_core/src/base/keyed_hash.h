// A hash for tables keyed by texts from outside (checksums, paths): SipHash
// under a random key, so nobody can choose texts that all land together and
// turn the table's lookups quadratic.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace arcela_core {

class KeyedHash {
 public:
  /// A hasher with a fresh random key.
  KeyedHash();
  std::uint64_t operator()(std::string_view text) const;

 private:
  std::array<unsigned char, 16> key_;
};

}  // namespace arcela_core
