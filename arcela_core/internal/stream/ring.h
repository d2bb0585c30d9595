// One stream of bytes handed from a producer to its consumers through a few
// fixed blocks, so that the stages of one stream run on cores of their own
// with a bounded amount of memory between them. The ring has two faces:
//  - PushRing: the caller fills blocks, and several takers each take every
//    block on a thread of their own (make: the archive's file, each file's
//    checksum and the sealed object, from one packing);
//  - RingReader: a source is read into the ring on a thread of its own and
//    one reader reads the ring (verify: the decryption ahead of the archive
//    reader).
// With one thread, or none to be had, each face does the same work on the
// calling thread: the output, the errors and their order are the same.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.h"
#include "stream/file.h"

namespace arcela_core::stream {

/// The ring itself: blocks, numbered as they are handed over, block n in
/// slot n % slots; the producer fills a slot once every consumer is past the
/// block it held before. It starts no thread: the faces below do.
class Ring {
 public:
  Ring(std::size_t block_size, std::size_t slots, std::size_t consumers);

  /// The producer's block: the slot being filled, the producer's alone.
  std::vector<std::uint8_t>& block() { return slots_[handed_ % slots_.size()]; }
  /// Hands the first `used` bytes of block() over and waits until the next
  /// slot is free. False once the consumers stopped the ring.
  bool hand_over(std::size_t used);
  /// The end of the stream, or the producer's error, after the blocks
  /// handed over.
  void close(std::optional<Error> error = std::nullopt);

  /// Consumer `i`'s next block, waiting for it; none at the end.
  std::optional<std::span<const std::uint8_t>> next(std::size_t i);
  /// Consumer `i` is through the block next() gave it.
  void done(std::size_t i);
  /// The producer's error, once next() has come to the end.
  std::optional<Error> end_error();
  /// The consumers give up: hand_over() returns false from now on.
  void stop();

  std::size_t block_size() const { return block_size_; }

 private:
  std::size_t block_size_;
  std::vector<std::vector<std::uint8_t>> slots_;
  std::vector<std::size_t> used_;  // per slot, the bytes handed over

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handed_ = 0;
  std::vector<std::uint64_t> taken_;  // per consumer, blocks done
  bool closed_ = false;
  bool stopped_ = false;
  std::optional<Error> end_error_;
};

/// The push face: every taker takes every block, in order.
class PushRing {
 public:
  /// Takes one block after another. After its first error a taker is given
  /// no more blocks.
  using Taker = std::function<Status(std::span<const std::uint8_t>)>;

  /// With `threads` of 2 or more every taker runs on a thread of its own, at
  /// most `slots` blocks behind the producer; with 1 the takers are called
  /// in turn as each block is handed over.
  PushRing(std::vector<Taker> takers, std::size_t block_size, std::size_t slots, unsigned threads);
  ~PushRing();
  PushRing(const PushRing&) = delete;
  PushRing& operator=(const PushRing&) = delete;

  /// The block being filled, empty at first; its capacity is the block size.
  std::vector<std::uint8_t>& block() { return ring_.block(); }
  /// Hands the block over (an empty one is skipped) and makes the next one
  /// ready. Returns a taker's error once one has failed, so that the
  /// producer can stop early.
  Status hand_over();
  /// Hands over what is left, waits until every taker has taken every block,
  /// and returns the error of the first taker, in the order given, that
  /// failed. After it the ring takes nothing more.
  Status finish();

 private:
  void take(std::size_t i, std::span<const std::uint8_t> block);
  void work(std::size_t i);
  Status first_error();

  std::vector<Taker> takers_;
  Ring ring_;
  std::mutex errors_mutex_;
  std::vector<std::optional<Error>> errors_;  // per taker, its first
  std::vector<std::thread> threads_;
  bool finished_ = false;
};

/// The reader face: `source`'s bytes in order, read ahead on a thread of
/// its own.
class RingReader : public Reader {
 public:
  /// With `threads` of 2 or more `source` is read on a thread of its own, at
  /// most `slots` blocks of `block_size` ahead of the reader; with 1, or
  /// when no thread is to be had, read() reads `source` itself.
  RingReader(Reader& source, std::size_t block_size, std::size_t slots, unsigned threads);
  /// Stops the reading ahead and waits for its thread.
  ~RingReader() override;
  RingReader(const RingReader&) = delete;
  RingReader& operator=(const RingReader&) = delete;

  /// The source's bytes, waiting for them; 0 at its end, its error after
  /// its last bytes.
  Result<std::size_t> read(std::span<std::uint8_t> out) override;
  /// The reader gives up: the reading ahead ends at its next block, unread
  /// blocks dropped. Returns once its thread has ended.
  void stop();
  /// Whether read() has returned the source's error.
  bool source_failed() const { return source_failed_; }
  /// Whether memory ran out on the reading thread (read() then failed with
  /// "out of memory").
  bool out_of_memory() const { return out_of_memory_; }

 private:
  void pump();

  Reader& source_;
  std::optional<Ring> ring_;  // none when read() reads the source itself
  std::thread thread_;
  std::span<const std::uint8_t> head_;  // the unread rest of the block at the head
  bool at_end_ = false;
  bool source_failed_ = false;
  std::atomic<bool> out_of_memory_ = false;
};

}  // namespace arcela_core::stream
