/*
 * Runs file hashing behind an ordered ring of steps, with one hasher for each worker. The workers
 * share the lowest failing step number, which lets them pass over later files while earlier ones
 * are still hashed.
 */
#include "tree/hash_queue.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "crypto/checksum.h"
#include "stream/ring.h"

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
  // One hasher per thread that hashes: the ring's threads and the caller's.
  std::vector<crypto::checksum::FileHasher> hashers;
  std::atomic<std::uint64_t> first_failure = kNone;
  progress::Tally* tally = nullptr;
  // Declared last, so it is destroyed first, while the hashers its callback uses still exist.
  std::optional<stream::ItemRing<WalkStep>> ring;

  void hash(WalkStep& step, std::uint64_t number, unsigned worker) {
    // Only steps after the failure are skipped. If step 7 fails first, step 4 is still hashed and
    // may replace it.
    if (step.skip_reason || number > first_failure.load()) return;
    auto hash = hashers[worker].hash(step.path, &step.seen);
    if (tally) tally->add(step.seen.size);
    if (hash) {
      step.hash = std::move(*hash);
      return;
    }
    step.error = std::make_unique<Error>(std::move(hash.error()));
    std::uint64_t seen = first_failure.load();
    // A failed exchange reloads `seen`, so the loop ends once a lower number is stored.
    while (number < seen && !first_failure.compare_exchange_weak(seen, number)) {
    }
  }
};

HashQueue::HashQueue(std::unique_ptr<State> state) : state_(std::move(state)) {}
HashQueue::~HashQueue() = default;

Result<std::unique_ptr<HashQueue>> HashQueue::start(unsigned threads, progress::Tally* tally, std::size_t room) {
  auto state = std::make_unique<State>();
  state->tally = tally;
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    // Fewer threads give the same result, later.
    auto hasher = crypto::checksum::FileHasher::create();
    if (!hasher) {
      if (i == 0) return fail(std::move(hasher.error()));
      break;
    }
    state->hashers.push_back(std::move(*hasher));
  }
  // The state stays at this address when its owning pointer moves into the queue.
  State* s = state.get();
  state->ring.emplace(room, [s](WalkStep& step, std::uint64_t number, unsigned worker) { s->hash(step, number, worker); },
                      static_cast<unsigned>(state->hashers.size()));
  return std::unique_ptr<HashQueue>(new HashQueue(std::move(state)));
}

bool HashQueue::full() const { return state_->ring->full(); }
void HashQueue::push(WalkStep step) { state_->ring->push(std::move(step)); }
bool HashQueue::failed() const { return state_->first_failure.load() != kNone; }
void HashQueue::close() { state_->ring->close(); }
std::optional<WalkStep> HashQueue::take() { return state_->ring->pop(); }

}  // namespace arcela_core::tree
