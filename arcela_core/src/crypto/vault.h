// The vault: depot objects, files sealed chunk by chunk with
// XSalsa20-Poly1305 under a one-time session key. The format is written down
// in vault_format.md beside this file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "error.h"
#include "file.h"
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

/// What decrypting from an open file makes of bytes after the chunk that
/// completes the size. The object ends there, so more bytes mean it is not
/// what was sealed with that size; `decrypt` by path reads no further.
enum class Rest { ignore, refuse };

/// Decrypts the depot object that `input` reads (an open file, from where it
/// stands) into `output` as `decrypt` does; with Rest::refuse, bytes after
/// the last chunk are an error. A caller that checked the object through the
/// same descriptor thus decrypts exactly what it checked.
Result<std::uint64_t> decrypt(std::span<const std::uint8_t> key, Reader& input, const std::filesystem::path& output,
                              Rest rest);

}  // namespace arcela_core::crypto::vault
