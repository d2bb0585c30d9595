// Where a writer's bytes go, in order: a file, a ring of blocks, memory.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "stream/output_file.h"

namespace arcela_core::stream {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// The next bytes, all of them; the sink's own error otherwise.
  virtual Status put(std::span<const std::uint8_t> bytes) = 0;
};

/// Straight into an output file, unbuffered.
class OutputSink : public ByteSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}
  Status put(std::span<const std::uint8_t> bytes) override { return out_.write(bytes); }

 private:
  OutputFile& out_;
};

}  // namespace arcela_core::stream
