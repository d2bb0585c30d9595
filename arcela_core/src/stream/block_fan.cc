#include "stream/block_fan.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace arcela_core::io {

// Blocks are numbered as they are handed over; block n sits in slot
// n % ring. The producer fills the slot of block `handed` once every taker
// is past the block that slot held before.
struct BlockFan::State {
  std::vector<Taker> takers;
  std::size_t block_size = 0;
  std::vector<std::vector<std::uint8_t>> slots;

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t handed = 0;
  std::vector<std::uint64_t> taken;               // per taker, blocks done
  std::vector<std::optional<Error>> errors;       // per taker, its first
  bool closed = false;
  std::vector<std::thread> threads;

  std::vector<std::uint8_t>& current() { return slots[handed % slots.size()]; }

  // Runs taker `i` on block `n`, unless it has failed before.
  void give(std::size_t i, std::uint64_t n) {
    bool failed;
    {
      std::lock_guard lock(mutex);
      failed = errors[i].has_value();
    }
    if (failed) return;
    Status taken_ok = takers[i](slots[n % slots.size()]);
    if (!taken_ok) {
      std::lock_guard lock(mutex);
      errors[i] = std::move(taken_ok.error());
    }
  }

  void work(std::size_t i) {
    for (;;) {
      std::uint64_t n;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return taken[i] < handed || closed; });
        if (taken[i] == handed) return;
        n = taken[i];
      }
      give(i, n);
      {
        std::lock_guard lock(mutex);
        ++taken[i];
      }
      changed.notify_all();
    }
  }

  std::optional<Error> first_error() {
    for (auto& error : errors)
      if (error) return error;
    return std::nullopt;
  }
};

BlockFan::BlockFan(std::vector<Taker> takers, std::size_t block_size, std::size_t ring, unsigned threads)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.takers = std::move(takers);
  s.block_size = block_size;
  s.slots.resize(std::max<std::size_t>(ring, 2));
  s.taken.assign(s.takers.size(), 0);
  s.errors.resize(s.takers.size());
  s.current().reserve(block_size);
  if (threads < 2) return;
  try {
    for (std::size_t i = 0; i < s.takers.size(); ++i) s.threads.emplace_back([&s, i] { s.work(i); });
  } catch (const std::system_error&) {
    // Too few threads: the takers run in turn instead, as with one.
    {
      std::lock_guard lock(s.mutex);
      s.closed = true;
    }
    s.changed.notify_all();
    for (std::thread& thread : s.threads) thread.join();
    s.threads.clear();
    s.closed = false;
  }
}

BlockFan::~BlockFan() { [[maybe_unused]] Status ignored = finish(); }

std::vector<std::uint8_t>& BlockFan::block() { return state_->current(); }

Status BlockFan::hand_over() {
  State& s = *state_;
  if (s.closed || s.current().empty()) return {};
  if (s.threads.empty()) {
    std::uint64_t n = s.handed;
    for (std::size_t i = 0; i < s.takers.size(); ++i) {
      s.give(i, n);
      ++s.taken[i];
    }
    ++s.handed;
  } else {
    std::unique_lock lock(s.mutex);
    ++s.handed;
    s.changed.notify_all();
    // The next slot is free once every taker is past the block it held.
    std::uint64_t ring = s.slots.size();
    s.changed.wait(lock, [&] {
      return s.handed < ring || *std::min_element(s.taken.begin(), s.taken.end()) >= s.handed - ring + 1;
    });
  }
  s.current().clear();
  s.current().reserve(s.block_size);
  std::lock_guard lock(s.mutex);
  if (auto error = s.first_error()) return fail(std::move(*error));
  return {};
}

Status BlockFan::finish() {
  State& s = *state_;
  if (!s.closed) {
    [[maybe_unused]] Status handed = hand_over();  // its error is a taker's, returned below
    {
      std::lock_guard lock(s.mutex);
      s.closed = true;
    }
    s.changed.notify_all();
    for (std::thread& thread : s.threads) thread.join();
    s.threads.clear();
  }
  std::lock_guard lock(s.mutex);
  if (auto error = s.first_error()) return fail(std::move(*error));
  return {};
}

}  // namespace arcela_core::io
