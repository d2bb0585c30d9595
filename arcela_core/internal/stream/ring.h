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
// ItemRing is the same for items instead of bytes (a walk's folders, its
// files to hash), in order from one producer to one reader.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "stream/file.h"

namespace arcela_core::stream {

/// Leaves the bytes a block grows by as they are: whoever grows a block
/// writes them next, so zeroing them first would be a pass over every byte
/// for nothing.
template <typename T>
struct Unzeroed : std::allocator<T> {
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using Block = std::vector<std::uint8_t, Unzeroed<std::uint8_t>>;

/// The ring itself: blocks, numbered as they are handed over, block n in
/// slot n % slots; the producer fills a slot once every consumer is past the
/// block it held before. It starts no thread: the faces below do.
class Ring {
 public:
  Ring(std::size_t block_size, std::size_t slots, std::size_t consumers);

  /// The producer's block: the slot being filled, the producer's alone.
  Block& block() { return slots_[handed_ % slots_.size()]; }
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
  std::vector<Block> slots_;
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
  Block& block() { return ring_.block(); }
  /// Copies `bytes` into the blocks, handing each over as it fills.
  Status put(std::span<const std::uint8_t> bytes);
  /// Room for the next `n` bytes (at most a block) in one piece at the end
  /// of the block being filled, which is handed over first when too full.
  /// What is written there is taken as if put, without the copy.
  Result<std::span<std::uint8_t>> room(std::size_t n);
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

/// Items handed in order from one producer to one reader, at most `room`
/// of them (by weight) between the two. With a `work`, each item is worked
/// on once before the reader gets it: on `threads - 1` threads of the
/// ring's own and on the reader's while it waits for the item it needs; with
/// one thread, or none to be had, as it is pushed. Whichever thread worked
/// on it, the reader gets every item in the order pushed.
template <typename T>
class ItemRing {
 public:
  /// Works on the item numbered `number` (0 for the first pushed), on the
  /// thread `worker`: 0 for the producer's and reader's, from 1 the ring's.
  using Work = std::function<void(T& item, std::uint64_t number, unsigned worker)>;

  explicit ItemRing(std::size_t room, Work work = {}, unsigned threads = 1)
      : room_(std::max<std::size_t>(room, 1)), work_(std::move(work)) {
    if (!work_ || threads < 2) return;
    try {
      for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this, i] { serve(i); });
    } catch (const std::system_error&) {
      // Fewer threads do the same work, later.
    }
  }
  ~ItemRing() {
    stop();
    for (std::thread& thread : threads_) thread.join();
  }
  ItemRing(const ItemRing&) = delete;
  ItemRing& operator=(const ItemRing&) = delete;

  /// Waits until the items held weigh less than `room`, then hands `item`
  /// over. False, and the item dropped, once the reader has stopped.
  bool push(T item, std::size_t weight = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || held_ < room_; });
    if (stopped_) return false;
    held_ += weight;
    const bool inline_work = work_ && threads_.empty();
    Slot& slot = slots_.emplace_back(std::move(item), weight, !work_);
    if (inline_work) {
      const std::uint64_t number = first_ + slots_.size() - 1;
      ++claimed_;
      lock.unlock();
      work_(slot.item, number, 0);  // the slot stays in place: only this thread adds or takes
      lock.lock();
      slot.worked = true;
    } else if (work_) {
      work_ready_.notify_one();  // one item: one of the ring's threads
    }
    changed_.notify_all();
    return true;
  }
  /// Whether push would wait for room now.
  bool full() {
    std::lock_guard lock(mutex_);
    return held_ >= room_;
  }
  /// The producer is done: after the items held, the reader gets none.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    work_ready_.notify_all();
  }
  /// The next item once it is worked on, waiting for it, and helping with
  /// the work meanwhile; none once the ring is closed and every item taken.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!slots_.empty() && slots_.front().worked) break;
      if (slots_.empty() && (closed_ || stopped_)) return std::nullopt;
      if (!work_one(lock, 0)) changed_.wait(lock);
    }
    Slot& front = slots_.front();
    std::optional<T> item(std::move(front.item));
    held_ -= front.weight;
    slots_.pop_front();
    ++first_;
    if (work_) --claimed_;
    changed_.notify_all();
    return item;
  }
  /// The reader gives up: pushes return false, the ring's threads end.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
    work_ready_.notify_all();
  }

 private:
  struct Slot {
    Slot(T i, std::size_t w, bool done) : item(std::move(i)), weight(w), worked(done) {}
    T item;
    std::size_t weight;
    bool worked;
  };

  // Works on the first item nobody took yet, with `lock` held on entry and
  // on return; false when there is none.
  bool work_one(std::unique_lock<std::mutex>& lock, unsigned worker) {
    if (!work_ || claimed_ == slots_.size()) return false;
    const std::size_t index = claimed_++;
    Slot& slot = slots_[index];  // stays in place while others come and go at the ends: not taken before it is worked
    const std::uint64_t number = first_ + index;
    lock.unlock();
    work_(slot.item, number, worker);
    lock.lock();
    slot.worked = true;
    changed_.notify_all();
    return true;
  }

  void serve(unsigned worker) {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      if (work_one(lock, worker)) continue;
      if (closed_) return;
      work_ready_.wait(lock);
    }
  }

  const std::size_t room_;
  const Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;     // the producer and the reader wait on it
  std::condition_variable work_ready_;  // the ring's threads wait on it: an item is woken once
  std::deque<Slot> slots_;   // in the order pushed; the front is item number first_
  std::uint64_t first_ = 0;
  std::size_t claimed_ = 0;  // the slots from the front that are worked on or were
  std::size_t held_ = 0;     // the weight of the slots
  bool closed_ = false;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace arcela_core::stream
