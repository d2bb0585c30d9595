/*
 * Carries bytes from one producer thread to one consumer thread through a ring of fixed blocks.
 * pump() fills a block and counts it in count_; read() drains the block at head_ and gives it back
 * by lowering the count. The mutex guards the count and the end state, while the slow reading and
 * copying run unlocked. That holds only with a single thread on each side.
 */
#include "block_pipe.h"

#include <algorithm>
#include <cstring>

namespace arcela {

// With no blocks, the modulo in pump() and read() would divide by zero.
BlockPipe::BlockPipe(std::size_t blocks, std::size_t block_size) : blocks_(std::max<std::size_t>(blocks, 1)) {
  for (Block& block : blocks_) block.bytes.resize(block_size);
}

void BlockPipe::pump(arcela_core::Reader& source) {
  for (std::size_t tail = 0;; tail = (tail + 1) % blocks_.size()) {
    {
      std::unique_lock lock(mutex_);
      emptied_.wait(lock, [&] { return count_ < blocks_.size() || stopped_; });
      if (stopped_) return;
    }
    // The block at the tail is the producer's alone until it is counted.
    Block& block = blocks_[tail];
    auto n = source.read(block.bytes);
    std::lock_guard lock(mutex_);
    if (!n || *n == 0) {
      if (!n) error_ = n.error();
      ended_ = true;
      filled_.notify_one();
      return;
    }
    block.size = *n;
    ++count_;
    filled_.notify_one();
  }
}

void BlockPipe::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  emptied_.notify_one();
}

void BlockPipe::abandon(arcela_core::Error error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
  ended_ = true;
  filled_.notify_one();
}

arcela_core::Result<std::size_t> BlockPipe::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [&] { return count_ > 0 || ended_; });
  // Filled blocks go first; the end or error shows only once they are drained.
  if (count_ == 0) {
    if (!error_) return 0;
    error_delivered_ = true;
    return arcela_core::fail(*error_);
  }
  Block& block = blocks_[head_];
  lock.unlock();
  // The block at the head is the consumer's alone until it is given back.
  std::size_t n = std::min(out.size(), block.size - head_used_);
  std::memcpy(out.data(), block.bytes.data() + head_used_, n);
  head_used_ += n;
  if (head_used_ == block.size) {
    head_used_ = 0;
    head_ = (head_ + 1) % blocks_.size();
    lock.lock();
    --count_;
    emptied_.notify_one();
  }
  return n;
}

}  // namespace arcela
