// The reading side of vault decryption under the file rules: the fill of one
// sealed chunk with its retry rule. Kept apart from the decryptor so that the rule
// can be tested with a reader that hands out bytes in chosen pieces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "stream/buffered_reader.h"

namespace arcela_core::crypto::vault {

using stream::BufferedReader;

inline constexpr int kMaxFillReads = 10;

struct Fill {
  std::size_t size = 0;       ///< bytes placed in the chunk buffer
  bool hit_end = false;       ///< a read returned no bytes (the caller marks it with "*")
};

/// Fills `chunk` with at most ten reads, each asking for the space still
/// free. Stops early when a read returns no bytes. When ten reads leave the
/// chunk short, fails with "Decryption error: too many retries" if the input
/// still has a byte, and otherwise returns what was read.
Result<Fill> fill_chunk(BufferedReader& reader, std::span<std::uint8_t> chunk);

}  // namespace arcela_core::crypto::vault
