/*
 * Fills a chunk from a buffered reader in a bounded number of reads, noting whether the data ended
 * before the chunk was full.
 */
#include "crypto/chunk_reader.h"

#include <algorithm>

namespace arcela_core::crypto::vault {

Result<Fill> fill_chunk(BufferedReader& reader, std::span<std::uint8_t> chunk) {
  Fill fill;
  for (int reads = 0; reads < kMaxFillReads; ++reads) {
    std::size_t n = TRY(reader.read(chunk.subspan(fill.size)));
    if (n == 0) {
      fill.hit_end = true;
      return fill;
    }
    fill.size += n;
    if (fill.size == chunk.size()) return fill;
  }
  // Using up the reads is an error only while data remains; otherwise the short chunk is returned
  // without `hit_end`.
  bool data_left = TRY(reader.has_data_left());
  if (data_left) return fail("Decryption error: too many retries");
  return fill;
}

}  // namespace arcela_core::crypto::vault
