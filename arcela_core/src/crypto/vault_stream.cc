#include "crypto/vault_stream.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "output_file.h"

namespace arcela_core::crypto::vault {

namespace {

// Blocks in flight between the archive and the sealer: enough to keep both
// busy, few enough that memory stays small.
constexpr std::size_t kQueued = 4;

}  // namespace

struct VaultStream::State {
  std::filesystem::path output;
  unsigned threads = 1;
  std::uint64_t size = 0;
  std::optional<OutputFile> object;
  std::optional<Sealer> sealer;
  std::optional<Error> error;  // the first, kept until finish

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> queue;
  std::vector<std::vector<std::uint8_t>> spare;
  bool closed = false;
  std::thread worker;

  // Runs on the sealing side only.
  void seal(std::span<const std::uint8_t> bytes) {
    if (error || !sealer) return;
    if (auto written = sealer->write(bytes); !written) error = std::move(written.error());
  }

  void work() {
    for (;;) {
      std::vector<std::uint8_t> block;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !queue.empty() || closed; });
        if (queue.empty()) return;
        block = std::move(queue.front());
        queue.pop_front();
      }
      changed.notify_all();
      seal(block);
      std::lock_guard lock(mutex);
      spare.push_back(std::move(block));
    }
  }

  void stop() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    changed.notify_all();
    worker.join();
  }
};

VaultStream::VaultStream(std::filesystem::path output, unsigned threads) : state_(std::make_unique<State>()) {
  state_->output = std::move(output);
  state_->threads = threads;
}

VaultStream::~VaultStream() { state_->stop(); }

void VaultStream::begin(std::uint64_t size) {
  State& s = *state_;
  s.size = size;
  auto object = OutputFile::create(s.output);
  if (!object) {
    s.error = std::move(object.error());
    return;
  }
  s.object.emplace(std::move(*object));
  auto sealer = Sealer::start(s.object->fd(), size, Sealer::Progress::quiet);
  if (!sealer) {
    s.error = std::move(sealer.error());
    return;
  }
  s.sealer.emplace(std::move(*sealer));
  if (s.threads < 2) return;
  try {
    s.worker = std::thread([&s] { s.work(); });
  } catch (const std::system_error&) {
    // Sealed as the bytes come instead.
  }
}

void VaultStream::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (!s.worker.joinable()) {
    s.seal(bytes);
    return;
  }
  std::vector<std::uint8_t> block;
  {
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&s] { return s.queue.size() < kQueued; });
    if (!s.spare.empty()) {
      block = std::move(s.spare.back());
      s.spare.pop_back();
    }
  }
  block.assign(bytes.begin(), bytes.end());
  {
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(block));
  }
  s.changed.notify_all();
}

std::uint64_t VaultStream::size() const { return state_->size; }

Result<Sealed> VaultStream::finish() {
  State& s = *state_;
  s.stop();
  std::optional<Sealed> sealed;
  if (!s.error && s.sealer->given() != s.size)
    s.error = Error("The archive came out " + std::to_string(s.sealer->given()) + " bytes long instead of " +
                    std::to_string(s.size));
  if (!s.error) {
    if (auto done = s.sealer->finish()) sealed = std::move(*done);
    else s.error = std::move(done.error());
  }
  TRY(print_progress(s.size, 0, s.sealer ? s.sealer->chunks() : 0));
  if (s.error) return fail(std::move(*s.error));
  TRY(s.object->commit());
  return std::move(*sealed);
}

void VaultStream::abandon() {
  State& s = *state_;
  s.stop();
  if (s.object) s.object->discard();
}

}  // namespace arcela_core::crypto::vault
