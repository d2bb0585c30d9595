#include "crypto/chunk_reader.h"

#include <algorithm>
#include <cstring>

namespace arcela_core::crypto::vault {

Result<std::size_t> BufferedReader::read(std::span<std::uint8_t> out) {
  if (begin_ == end_ && out.size() >= buffer_.size()) return inner_.read(out);
  if (begin_ == end_) {
    end_ = TRY(inner_.read(buffer_));
    begin_ = 0;
  }
  std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

Status BufferedReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t n = TRY(read(out));
    if (n == 0) return fail("unexpected end of file");
    out = out.subspan(n);
  }
  return {};
}

Result<bool> BufferedReader::has_data_left() {
  if (begin_ == end_) {
    end_ = TRY(inner_.read(buffer_));
    begin_ = 0;
  }
  return end_ > begin_;
}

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
  bool data_left = TRY(reader.has_data_left());
  if (data_left) return fail("Decryption error: too many retries");
  return fill;
}

}  // namespace arcela_core::crypto::vault
