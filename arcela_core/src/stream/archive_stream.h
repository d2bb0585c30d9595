// A second taker of an archive's bytes, besides its file: the depot object is
// sealed from the archive as it is written instead of from the file read back.
#pragma once

#include <cstdint>
#include <span>

namespace arcela_core::stream {

class ArchiveStream {
 public:
  virtual ~ArchiveStream() = default;
  /// Once the walk is done and before the first byte: the archive's exact size.
  virtual void begin(std::uint64_t size) = 0;
  /// The next bytes of the archive, in order. A taker keeps its own errors
  /// for later: the archive is written to the end whatever becomes of them.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace arcela_core::stream
