// The reading side of vault decryption: a buffered reader and the fill of one
// sealed chunk with its retry rule. Kept apart from vault.cc so that the rule
// can be tested with a reader that hands out bytes in chosen pieces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "stream/file.h"

namespace arcela_core::crypto::vault {

/// Reads through one buffer of `capacity` bytes. A read first hands out what
/// the buffer still holds from its previous refill; only an empty buffer is
/// refilled, with one read of the inner reader into the whole buffer. A
/// request of at least `capacity` bytes on an empty buffer goes straight to
/// the inner reader.
class BufferedReader {
 public:
  BufferedReader(Reader& inner, std::size_t capacity) : inner_(inner), buffer_(capacity) {}

  Result<std::size_t> read(std::span<std::uint8_t> out);
  /// Fills `out` completely; "unexpected end of file" when the input ends first.
  Status read_exact(std::span<std::uint8_t> out);
  /// Whether any byte is left, without consuming it (it may refill the buffer).
  Result<bool> has_data_left();

 private:
  Reader& inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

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
