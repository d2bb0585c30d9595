// Bytes handed from one thread to another through a few fixed blocks: one
// thread pumps a source into the pipe while another reads the pipe, so that
// two stages of one stream (decrypting it, reading the archive in it) run on
// two cores with a bounded amount of memory between them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "stream/file.h"

namespace arcela {

class BlockPipe : public arcela_core::Reader {
 public:
  BlockPipe(std::size_t blocks, std::size_t block_size);

  /// The producer: copies what `source` yields into the pipe until it ends
  /// or fails, and passes the end or the error on to the reader.
  void pump(arcela_core::Reader& source);

  /// The consumer: the source's bytes in order, waiting for them; 0 at its
  /// end, its error after its last bytes.
  arcela_core::Result<std::size_t> read(std::span<std::uint8_t> out) override;
  /// The consumer gives up: pump() returns at its next block, unread
  /// blocks dropped.
  void stop();
  /// The producer gives up: read() returns `error` after what is in the pipe.
  void abandon(arcela_core::Error error);
  /// Whether read() has returned the source's error.
  bool error_delivered() const { return error_delivered_; }

 private:
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
  };

  std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable emptied_;
  std::vector<Block> blocks_;
  std::size_t head_ = 0;       // the block read from
  std::size_t head_used_ = 0;  // its bytes already read
  std::size_t count_ = 0;      // blocks filled and not yet read
  bool ended_ = false;
  bool stopped_ = false;
  std::optional<arcela_core::Error> error_;
  bool error_delivered_ = false;
};

}  // namespace arcela
