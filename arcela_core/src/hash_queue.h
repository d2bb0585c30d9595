// The checksums of a file list on several threads. The walk appends the
// steps of the list in walk order, hashers take files from the front, and
// the caller reads every step back in the same order once all are done: what
// the list holds, what is printed and which error wins are those of a walk
// that hashes each file as it meets it.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/checksum.h"
#include "error.h"
#include "stats.h"

namespace arcela_core::stats {

/// One step of the walk: a file to enter into the list, or a "Skipping" line.
struct WalkStep {
  std::filesystem::path path;
  const char* skip_reason = nullptr;  ///< set: the line to print; unset: a file
  std::string folder_text;
  std::string path_text;
  struct stat seen {};                ///< the walk's look at the file
  std::optional<Result<Stats>> entry; ///< filled by a hasher
};

/// The entry of the file at `path` that the walk saw as `seen`, hashed with
/// `hasher`. A file whose size, time or identity differ after the last read
/// changed while it was hashed.
Result<Stats> hash_entry(std::string folder, const std::filesystem::path& path, std::string path_text,
                         const struct stat& seen, crypto::checksum::FileHasher& hasher);

class HashQueue {
 public:
  /// Starts `threads - 1` hasher threads; the caller is the last hasher
  /// (see push and finish).
  static Result<std::unique_ptr<HashQueue>> start(unsigned threads);
  ~HashQueue();
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;

  /// Appends a step. With no hasher thread it is hashed right here.
  void push(WalkStep step);
  /// Whether a file already failed: nothing after it can matter.
  bool failed() const { return first_failure_.load() != kNone; }
  /// Ends the walk, hashes what is left on this thread too and waits for
  /// the others. Then the steps are complete, in walk order.
  void finish();
  std::deque<WalkStep>& steps() { return steps_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  explicit HashQueue(crypto::checksum::FileHasher hasher) : own_hasher_(std::move(hasher)) {}
  void work(crypto::checksum::FileHasher& hasher, bool wait);
  void stop_threads();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WalkStep> steps_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::atomic<std::size_t> first_failure_ = kNone;
  crypto::checksum::FileHasher own_hasher_;
  std::vector<std::thread> threads_;
};

}  // namespace arcela_core::stats
