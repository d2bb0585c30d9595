// A reader that counts what passes through it into a progress tally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/progress.h"
#include "stream/file.h"

namespace arcela_core::stream {

/// Passes on the bytes of another reader and adds their count to
/// `tally->bytes`, so that a long read can be shown while it goes.
class CountingReader : public Reader {
 public:
  CountingReader(Reader& inner, progress::Tally* tally) : inner_(inner), tally_(tally) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  Reader& inner_;
  progress::Tally* tally_;
};

}  // namespace arcela_core::stream
