#include "stream/ring.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace arcela_core::stream {

Ring::Ring(std::size_t block_size, std::size_t slots, std::size_t consumers)
    : block_size_(block_size), slots_(std::max<std::size_t>(slots, 1)), used_(slots_.size()), taken_(consumers, 0) {}

bool Ring::hand_over(std::size_t used) {
  std::unique_lock lock(mutex_);
  used_[handed_ % slots_.size()] = used;
  ++handed_;
  changed_.notify_all();
  // The next slot is free once every consumer is past the block it held.
  const std::uint64_t ring = slots_.size();
  changed_.wait(lock, [&] {
    return stopped_ || handed_ < ring || taken_.empty() ||
           *std::min_element(taken_.begin(), taken_.end()) >= handed_ - ring + 1;
  });
  return !stopped_;
}

void Ring::close(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  end_error_ = std::move(error);
  changed_.notify_all();
}

std::optional<std::span<const std::uint8_t>> Ring::next(std::size_t i) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return taken_[i] < handed_ || closed_; });
  if (taken_[i] == handed_) return std::nullopt;
  // The slot is this consumer's to read until done(): the producer waits
  // for it.
  std::size_t slot = taken_[i] % slots_.size();
  return std::span<const std::uint8_t>(slots_[slot].data(), used_[slot]);
}

void Ring::done(std::size_t i) {
  std::lock_guard lock(mutex_);
  ++taken_[i];
  changed_.notify_all();
}

void Ring::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

std::optional<Error> Ring::end_error() {
  std::lock_guard lock(mutex_);
  return end_error_;
}

// The push face.

PushRing::PushRing(std::vector<Taker> takers, std::size_t block_size, std::size_t slots, unsigned threads)
    : takers_(std::move(takers)), ring_(block_size, std::max<std::size_t>(slots, 2), takers_.size()),
      errors_(takers_.size()) {
  ring_.block().reserve(block_size);
  if (threads < 2) return;
  try {
    for (std::size_t i = 0; i < takers_.size(); ++i) threads_.emplace_back([this, i] { work(i); });
  } catch (const std::system_error&) {
    // Too few threads: the takers run in turn instead, as with one. The
    // ring is closed for the threads begun; the fallback does not use it.
    ring_.close();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
}

PushRing::~PushRing() { [[maybe_unused]] Status ignored = finish(); }

// Runs taker `i` on `block`, unless it has failed before.
void PushRing::take(std::size_t i, std::span<const std::uint8_t> block) {
  {
    std::lock_guard lock(errors_mutex_);
    if (errors_[i]) return;
  }
  Status taken = takers_[i](block);
  if (!taken) {
    std::lock_guard lock(errors_mutex_);
    errors_[i] = std::move(taken.error());
  }
}

void PushRing::work(std::size_t i) {
  while (auto block = ring_.next(i)) {
    take(i, *block);
    ring_.done(i);
  }
}

Status PushRing::first_error() {
  std::lock_guard lock(errors_mutex_);
  for (const auto& error : errors_)
    if (error) return fail(*error);
  return {};
}

Status PushRing::hand_over() {
  Block& filled = ring_.block();
  if (finished_ || filled.empty()) return {};
  if (threads_.empty()) {
    for (std::size_t i = 0; i < takers_.size(); ++i) take(i, filled);
    filled.clear();
  } else {
    ring_.hand_over(filled.size());  // nobody stops a push ring
    Block& next = ring_.block();
    next.clear();
    next.reserve(ring_.block_size());
  }
  return first_error();
}

Status PushRing::put(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t n = std::min(ring_.block_size() - block().size(), bytes.size());
    std::span<std::uint8_t> space = TRY(room(n));  // it fits: nothing is handed over here
    std::memcpy(space.data(), bytes.data(), n);
    bytes = bytes.subspan(n);
    if (block().size() == ring_.block_size()) TRY(hand_over());
  }
  return {};
}

Result<std::span<std::uint8_t>> PushRing::room(std::size_t n) {
  if (n > ring_.block_size()) return fail("More room asked of a ring than its block holds");
  if (ring_.block_size() - block().size() < n) TRY(hand_over());
  Block& out = block();
  const std::size_t at = out.size();
  out.resize(at + n);
  return std::span(out.data() + at, n);
}

Status PushRing::finish() {
  if (!finished_) {
    [[maybe_unused]] Status handed = hand_over();  // its error is a taker's, returned below
    finished_ = true;
    ring_.close();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  return first_error();
}

// The reader face.

RingReader::RingReader(Reader& source, std::size_t block_size, std::size_t slots, unsigned threads)
    : source_(source) {
  if (threads < 2) return;
  ring_.emplace(block_size, slots, 1);
  try {
    thread_ = std::thread([this] { pump(); });
  } catch (const std::system_error&) {
    ring_.reset();  // no thread to be had: read() reads the source itself
  }
}

RingReader::~RingReader() { stop(); }

// Reads the source into the ring until it ends, fails or the reader stops.
// Memory that runs out here is passed on as an error, not thrown: nothing
// would catch it on this thread.
void RingReader::pump() {
  try {
    for (;;) {
      Block& block = ring_->block();
      if (block.size() != ring_->block_size()) block.resize(ring_->block_size());
      auto n = source_.read(block);
      if (!n) return ring_->close(n.error());
      if (*n == 0) return ring_->close();
      if (!ring_->hand_over(*n)) return;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    ring_->close(Error("out of memory"));
  }
}

Result<std::size_t> RingReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (!ring_) {
    auto n = source_.read(out);
    if (!n) source_failed_ = true;
    return n;
  }
  if (head_.empty()) {
    auto block = ring_->next(0);
    if (!block) {
      auto error = ring_->end_error();
      if (!error) return 0;
      source_failed_ = true;
      return fail(std::move(*error));
    }
    head_ = *block;
  }
  std::size_t n = std::min(out.size(), head_.size());
  std::memcpy(out.data(), head_.data(), n);
  head_ = head_.subspan(n);
  if (head_.empty()) ring_->done(0);
  return n;
}

void RingReader::stop() {
  if (ring_) ring_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace arcela_core::stream
