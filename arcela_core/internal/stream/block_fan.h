// One stream of blocks handed to several takers, each on a thread of its
// own: the archive of a deposit is written to its file, checksummed file by
// file and sealed into the depot object at once, while the packing goes on
// reading. The blocks circle through a small ring, so memory stays a few
// MiB however long the stream is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace arcela_core::io {

class BlockFan {
 public:
  /// Takes one block after another, in order. After its first error a taker
  /// is given no more blocks.
  using Taker = std::function<Status(std::span<const std::uint8_t>)>;

  /// With `threads` of 2 or more every taker runs on a thread of its own, at
  /// most `ring` blocks behind the producer; with 1 the takers are called in
  /// turn as each block is handed over.
  BlockFan(std::vector<Taker> takers, std::size_t block_size, std::size_t ring, unsigned threads);
  ~BlockFan();
  BlockFan(const BlockFan&) = delete;
  BlockFan& operator=(const BlockFan&) = delete;

  /// The block being filled, empty at first; its capacity is the block size.
  std::vector<std::uint8_t>& block();
  /// Hands the block over (an empty one is skipped) and makes the next one
  /// ready. Returns a taker's error once one has failed, so that the
  /// producer can stop early.
  Status hand_over();
  /// Hands over what is left, waits until every taker has taken every block,
  /// and returns the error of the first taker, in the order given, that
  /// failed. After it the fan takes nothing more.
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::io
