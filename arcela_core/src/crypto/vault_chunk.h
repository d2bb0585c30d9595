// The parts of a depot object's layout (vault_format.md) that sealing
// and opening share.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

#include "crypto/vault.h"

namespace arcela_core::crypto::vault {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealedChunkSize = kChunkSize + kTagSize;

/// The nonce counts as one big-endian number; libsodium's sodium_increment
/// counts little-endian, so it does not fit.
inline void increment_nonce(std::span<std::uint8_t, kNonceSize> nonce) {
  for (std::size_t i = kNonceSize; i-- > 0;)
    if (++nonce[i] != 0) return;
}

inline std::string key_length_reason(std::size_t length) {
  return fmt::format("Key array k should have 32 elements (bytes) in it, but it is {} elements long.", length);
}

/// The counter's total: one more than the whole MiB in `size`.
inline std::uint64_t display_total(std::uint64_t size) { return size / kChunkSize + 1; }

}  // namespace arcela_core::crypto::vault
