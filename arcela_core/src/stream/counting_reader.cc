/*
 * Adds a read's count to the tally only when it succeeded.
 */
#include "stream/counting_reader.h"

namespace arcela_core::stream {

Result<std::size_t> CountingReader::read(std::span<std::uint8_t> out) {
  auto n = inner_.read(out);
  if (n) tally_->bytes += *n;
  return n;
}

}  // namespace arcela_core::stream
