// The checksums of a file list on several threads. The walk appends the
// steps of the list in walk order, hashers take files from the front, and
// the caller reads every step back in the same order once all are done: what
// the list holds, what is printed and which error wins are those of a walk
// that hashes each file as it meets it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/checksum.h"
#include "base/error.h"
#include "stream/file_look.h"
#include "base/progress.h"
#include "tree/stats.h"

namespace arcela_core::stats {

/// One step of the walk: a file to enter into the list, or a "Skipping" line.
/// Kept small: a tree of a million files holds a million of them.
struct WalkStep {
  std::string path;                   ///< text, not a path object: that keeps every component apart
  const char* skip_reason = nullptr;  ///< set: the line to print; unset: a file
  std::size_t folder_length = 0;      ///< the folder's text is this prefix of the path's
  stream::FileLook seen;              ///< the walk's look at the file
  std::string hash;                   ///< set by the hasher, or
  std::unique_ptr<Error> error;       ///< the hasher's error
};

/// The entry of a file of `size` bytes with checksum `hash`, at `path_text`
/// in `folder`: `file` is the path text less the folder and one "/", or the
/// whole path text when it does not begin that way.
format::FileRow make_entry(std::string folder, const std::string& path_text, std::uint64_t size, std::string hash);

class HashQueue {
 public:
  /// Starts `threads - 1` hasher threads; the caller is the last hasher
  /// (see push and finish).
  /// Each file read is counted in `tally`, when given.
  static Result<std::unique_ptr<HashQueue>> start(unsigned threads, progress::Tally* tally = nullptr);
  ~HashQueue();
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;

  /// Appends a step. With no hasher thread it is hashed right here.
  void push(WalkStep step);
  /// Whether a file already failed: nothing after it can matter.
  bool failed() const { return first_failure_.load() != kNone; }
  /// Ends the walk, hashes what is left on this thread too and waits for
  /// the others. Then the steps are complete, in walk order, for the caller
  /// to take from the front.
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
  progress::Tally* tally_ = nullptr;
};

}  // namespace arcela_core::stats
