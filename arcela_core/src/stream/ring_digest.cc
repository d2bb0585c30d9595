#include "stream/ring_digest.h"

#include <optional>
#include <vector>

#include "stream/ring.h"

namespace arcela_core::stream {

namespace {

// Blocks the digest may lag behind: a chunk of the object or so each.
constexpr std::size_t kSlots = 4;

}  // namespace

struct RingDigest::State {
  std::unique_ptr<Digest> inner;
  unsigned threads = 1;
  std::size_t block_size = 0;
  // Made by the first update of each round. Declared after inner, it is
  // destroyed first: its thread has taken every block before the digest goes.
  std::optional<PushRing> ring;

  PushRing& started() {
    if (!ring)
      ring.emplace(std::vector<PushRing::Taker>{[digest = inner.get()](std::span<const std::uint8_t> block) {
                     return digest->update(block);
                   }},
                   block_size, kSlots, threads);
    return *ring;
  }
};

RingDigest::RingDigest(std::unique_ptr<Digest> inner, unsigned threads, std::size_t block_size)
    : state_(std::make_unique<State>()) {
  state_->inner = std::move(inner);
  state_->threads = threads;
  state_->block_size = block_size;
}

RingDigest::~RingDigest() = default;

Status RingDigest::update(std::span<const std::uint8_t> bytes) { return state_->started().put(bytes); }

Result<std::span<std::uint8_t>> RingDigest::room(std::size_t n) { return state_->started().room(n); }

Result<std::string> RingDigest::finish() {
  if (state_->ring) {
    Status taken = state_->ring->finish();
    // A ring takes nothing after its finish: the next round makes another.
    state_->ring.reset();
    if (!taken) return fail(std::move(taken.error()));
  }
  return state_->inner->finish();
}

}  // namespace arcela_core::stream
