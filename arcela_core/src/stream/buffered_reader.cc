/*
 * Serves small reads from a block that is refilled from the inner reader once all of it is taken.
 * The bytes from begin_ up to end_ are still to be given out. skip and the buffered path of read
 * go through next, which moves begin_ and offset_ together.
 */
#include "stream/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace arcela_core::stream {

Status BufferedReader::refill_if_empty() {
  if (begin_ < end_) return {};
  end_ = TRY(inner_.read(buffer_));
  begin_ = 0;
  return {};
}

Result<std::size_t> BufferedReader::read(std::span<std::uint8_t> out) {
  // Only with nothing held, or the inner reader's later bytes would come before the buffered ones.
  if (begin_ == end_ && out.size() >= buffer_.size()) {
    std::size_t n = TRY(inner_.read(out));
    offset_ += n;
    return n;
  }
  auto bytes = TRY(next(out.size()));
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return bytes.size();
}

Result<std::span<const std::uint8_t>> BufferedReader::next(std::size_t max) {
  TRY(refill_if_empty());
  std::size_t n = std::min(max, end_ - begin_);
  // The span points into the buffer, so it shows these bytes only until the next refill.
  std::span<const std::uint8_t> bytes(buffer_.data() + begin_, n);
  begin_ += n;
  offset_ += n;
  return bytes;
}

Result<std::optional<std::uint8_t>> BufferedReader::peek() {
  TRY(refill_if_empty());
  if (begin_ == end_) return std::nullopt;
  return buffer_[begin_];
}

Result<bool> BufferedReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t n = TRY(read(out));
    // The bytes read before the end stay consumed, though the answer is false.
    if (n == 0) return false;
    out = out.subspan(n);
  }
  return true;
}

Result<bool> BufferedReader::skip(std::uint64_t count) {
  while (count > 0) {
    auto bytes = TRY(next(static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()))));
    if (bytes.empty()) return false;
    count -= bytes.size();
  }
  return true;
}

Result<bool> BufferedReader::has_data_left() {
  TRY(refill_if_empty());
  return begin_ < end_;
}

}  // namespace arcela_core::stream
