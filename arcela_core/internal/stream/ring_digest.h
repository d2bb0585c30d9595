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
  RingDigest(std::unique_ptr<Digest> inner, unsigned threads);
  ~RingDigest() override;
  RingDigest(const RingDigest&) = delete;
  RingDigest& operator=(const RingDigest&) = delete;

  Status update(std::span<const std::uint8_t> bytes) override;
  /// Waits until the digest inside has taken every byte given, then its sum.
  Result<std::string> finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::stream
