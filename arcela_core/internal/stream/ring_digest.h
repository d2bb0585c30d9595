// A digest taken on a thread of its own: the bytes go through a push ring
// to the digest inside, so that whoever gives them (make's sealing, whose
// other work is the encryption) goes on while the sum is taken. With one
// thread the digest inside takes the bytes as they come; the sum is the same.
#pragma once

#include <memory>

#include "stream/digest.h"

namespace arcela_core::stream {

class RingDigest : public Digest {
 public:
  /// Through blocks of `block_size` bytes, the most room() gives at once.
  RingDigest(std::unique_ptr<Digest> inner, unsigned threads, std::size_t block_size = 1 << 20);
  ~RingDigest() override;
  RingDigest(const RingDigest&) = delete;
  RingDigest& operator=(const RingDigest&) = delete;

  Status update(std::span<const std::uint8_t> bytes) override;
  /// Room for the next `n` bytes inside the ring, at most a block: bytes
  /// written there are taken as if given to update, without the copy (the
  /// sealing writes each sealed chunk straight there).
  Result<std::span<std::uint8_t>> room(std::size_t n);
  /// Waits until the digest inside has taken every byte given, then its sum.
  Result<std::string> finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::stream
