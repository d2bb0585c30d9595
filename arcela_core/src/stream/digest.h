// A byte sink that sums what it is given into a text, such as a checksum:
// a format that meets a file's bytes on the way (the ZIP reader) hands them
// to one without knowing which sum it takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace arcela_core::stream {

class Digest {
 public:
  virtual ~Digest() = default;
  /// Takes the next bytes.
  virtual Status update(std::span<const std::uint8_t> bytes) = 0;
  /// The sum of everything given since the last finish, as text; then starts
  /// over, empty.
  virtual Result<std::string> finish() = 0;
};

}  // namespace arcela_core::stream
