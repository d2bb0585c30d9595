// The checksums of a file list on several threads. The walk hands the steps
// of the list over in walk order through a ring of items (stream/ring.h),
// in batches, so that a tree of small files does not cost a hand-off (and
// the wake-ups that come with it) per file; hashers take batches from it,
// and the walk takes every step back in the same order: what the list
// holds, what is printed and which error wins are those of a walk that
// hashes each file as it meets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "format/file_row.h"
#include "stream/file_look.h"

namespace arcela_core::tree {

/// One step of the walk: a file to enter into the list, or a "Skipping" line.
/// Kept small: the ring holds thousands of them.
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
  /// Steps handed over but not yet taken back, at most.
  static constexpr std::size_t kRoom = 4096;
  /// Steps handed over together.
  static constexpr std::size_t kBatch = 64;

  /// Hashes on `threads - 1` threads of its own, and on the caller's while
  /// it waits for a step; with 1, each batch as it is handed over. Each file
  /// read is counted in `tally`, when given.
  static Result<std::unique_ptr<HashQueue>> start(unsigned threads, progress::Tally* tally = nullptr,
                                                  std::size_t room = kRoom, std::size_t batch = kBatch);
  ~HashQueue();
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;

  /// Whether push would wait: then take steps back until it would not.
  bool full() const;
  /// Appends a step.
  void push(WalkStep step);
  /// Whether a file already failed: nothing after it can matter.
  bool failed() const;
  /// Ends the walk.
  void close();
  /// The next step in walk order, hashed; none after the last.
  std::optional<WalkStep> take();

 private:
  struct State;
  explicit HashQueue(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::tree
