// A reader with one buffer in front of another, for the readers of formats
// that take their input in small or odd pieces (an archive's headers, a
// CSV's bytes, a depot object's chunks).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "stream/file.h"

namespace arcela_core::stream {

/// Reads through one buffer of `capacity` bytes. A read first hands out what
/// the buffer still holds from its previous refill; only an empty buffer is
/// refilled, with one read of the inner reader into the whole buffer. A read
/// of at least `capacity` bytes on an empty buffer goes straight to the
/// inner reader. Read errors come as is.
class BufferedReader : public Reader {
 public:
  BufferedReader(Reader& inner, std::size_t capacity) : inner_(inner), buffer_(capacity) {}

  Result<std::size_t> read(std::span<std::uint8_t> out) override;
  /// Up to `max` bytes where they lie in the buffer (valid until the next
  /// call); empty at the end.
  Result<std::span<const std::uint8_t>> next(std::size_t max);
  /// The next byte, left in place; none at the end.
  Result<std::optional<std::uint8_t>> peek();
  /// Fills `out`; false when the input ends first.
  Result<bool> read_exact(std::span<std::uint8_t> out);
  /// Passes over `count` bytes; false when the input ends first.
  Result<bool> skip(std::uint64_t count);
  /// Whether any byte is left, without consuming it (it may refill the buffer).
  Result<bool> has_data_left();
  /// The bytes handed out so far.
  std::uint64_t offset() const { return offset_; }

 private:
  Status refill_if_empty();

  Reader& inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace arcela_core::stream
