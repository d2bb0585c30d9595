#include "tree/hash_queue.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "crypto/checksum.h"
#include "stream/ring.h"
#include "system/process.h"

namespace arcela_core::tree {

// With folder "src", "src/a.txt" gives "a.txt", but "srcs/a.txt" stays whole because the slash is
// part of the prefix. A folder of "/" gets no second slash.
format::FileRow make_entry(std::string folder, const std::string& path_text, std::uint64_t size, std::string hash) {
  format::FileRow entry;
  entry.size = size;
  entry.hash = std::move(hash);
  entry.file = path_text;
  if (!folder.empty()) {
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    if (path_text.starts_with(prefix)) entry.file = path_text.substr(prefix.size());
  }
  entry.folder = std::move(folder);
  return entry;
}

namespace {
// The largest value means no failure yet: no step number exceeds it, and any real failure is
// lower.
constexpr std::uint64_t kNone = static_cast<std::uint64_t>(-1);
}  // namespace

struct HashQueue::State {
  using Batch = std::vector<WalkStep>;

  // One hasher per thread that hashes: the ring's threads and the caller's.
  std::vector<crypto::checksum::FileHasher> hashers;
  // The number of the batch holding the first file that failed.
  std::atomic<std::uint64_t> first_failure = kNone;
  progress::Tally* tally = nullptr;
  std::size_t batch_size = kBatch;
  std::optional<stream::ItemRing<Batch>> ring;
  Batch filling;                   // the walk's steps not yet handed over
  Batch taken;                     // the batch being taken back,
  std::size_t next_taken = 0;      // from here
  bool closing = false;            // the walk is done
  bool ring_closed = false;        // and its last batch handed over

  // The steps of a batch in order, up to the first that fails: in the batch
  // and after it nothing more is hashed.
  void hash(Batch& batch, std::uint64_t number, unsigned worker) {
    // A hasher of the ring's own opens and closes files without waiting on
    // the table the process's other threads share.
    if (worker != 0) system::own_descriptor_table();
    for (WalkStep& step : batch) {
      if (number > first_failure.load()) return;
      if (step.skip_reason) continue;
      std::uint64_t size = 0;
      auto hash = hashers[worker].hash(step.path, &step.seen, &size);
      if (hash) step.seen.size = size;  // the listing alone tells no size
      if (tally) tally->add(step.seen.size);
      if (hash) {
        step.hash = std::move(*hash);
        continue;
      }
      step.error = std::make_unique<Error>(std::move(hash.error()));
      std::uint64_t seen = first_failure.load();
      while (number < seen && !first_failure.compare_exchange_weak(seen, number)) {
      }
      return;
    }
  }

  void hand_over() {
    if (filling.empty()) return;
    const std::size_t weight = filling.size();
    ring->push(std::move(filling), weight);
    filling = Batch();
    filling.reserve(batch_size);
  }
};

HashQueue::HashQueue(std::unique_ptr<State> state) : state_(std::move(state)) {}
HashQueue::~HashQueue() = default;

Result<std::unique_ptr<HashQueue>> HashQueue::start(unsigned threads, progress::Tally* tally, std::size_t room,
                                                    std::size_t batch) {
  auto state = std::make_unique<State>();
  state->tally = tally;
  state->batch_size = std::max<std::size_t>(batch, 1);
  state->filling.reserve(state->batch_size);
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    // Fewer threads give the same result, later.
    auto hasher = crypto::checksum::FileHasher::create();
    if (!hasher) {
      if (i == 0) return fail(std::move(hasher.error()));
      break;
    }
    state->hashers.push_back(std::move(*hasher));
  }
  State* s = state.get();
  state->ring.emplace(
      std::max(room, state->batch_size),
      [s](State::Batch& items, std::uint64_t number, unsigned worker) { s->hash(items, number, worker); },
      static_cast<unsigned>(state->hashers.size()));
  return std::unique_ptr<HashQueue>(new HashQueue(std::move(state)));
}

bool HashQueue::full() const { return state_->filling.size() >= state_->batch_size && state_->ring->full(); }

void HashQueue::push(WalkStep step) {
  State& s = *state_;
  if (s.filling.size() >= s.batch_size) s.hand_over();
  s.filling.push_back(std::move(step));
}

bool HashQueue::failed() const { return state_->first_failure.load() != kNone; }

void HashQueue::close() { state_->closing = true; }

std::optional<WalkStep> HashQueue::take() {
  State& s = *state_;
  while (s.next_taken == s.taken.size()) {
    // The last batch goes in once there is room for it: a full ring makes
    // room as batches are taken.
    if (s.closing && !s.ring_closed && !s.ring->full()) {
      s.hand_over();
      s.ring->close();
      s.ring_closed = true;
    }
    std::optional<State::Batch> batch = s.ring->pop();
    if (!batch) return std::nullopt;
    s.taken = std::move(*batch);
    s.next_taken = 0;
  }
  return std::move(s.taken[s.next_taken++]);
}

}  // namespace arcela_core::tree
