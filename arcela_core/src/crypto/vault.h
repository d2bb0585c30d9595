// The vault: depot objects, files sealed chunk by chunk with
// XSalsa20-Poly1305 under a one-time session key. The format is written down
// in vault_format.md beside this file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "error.h"
#include "hex.h"

namespace arcela_core::crypto::vault {

inline constexpr std::size_t kChunkSize = 1048576;
inline constexpr std::size_t kKeySize = 32;

/// Encrypts the file `input` into the depot object `output` (created or
/// truncated) under a fresh session key, which it returns (32 bytes).
/// Prints "{k} of {T}MB" + CR per chunk.
Result<Bytes> encrypt(const std::filesystem::path& input, const std::filesystem::path& output);

/// Decrypts the depot object `input` into `output` (created or truncated)
/// with `key`; returns the plaintext size from the header.
Result<std::uint64_t> decrypt(std::span<const std::uint8_t> key, const std::filesystem::path& input,
                              const std::filesystem::path& output);

}  // namespace arcela_core::crypto::vault
