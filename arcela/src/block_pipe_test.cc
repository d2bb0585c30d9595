#include "block_pipe.h"

#include <thread>

#include <gtest/gtest.h>

namespace arcela {
namespace {

// Yields `data` in pieces of odd sizes, then its end or an error.
class Source : public arcela_core::Reader {
 public:
  Source(std::string data, bool fails) : data_(std::move(data)), fails_(fails) {}
  arcela_core::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (pos_ == data_.size()) {
      if (fails_) return arcela_core::fail("disk on fire");
      return 0;
    }
    std::size_t n = std::min({out.size(), data_.size() - pos_, std::size_t{1 + pos_ % 977}});
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  bool fails_;
  std::size_t pos_ = 0;
};

// Everything the source yields comes out in order, through blocks far
// smaller than the stream, then its end or its error.
TEST(BlockPipe, HandsTheStreamOverInOrderThenItsEndOrError) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 256);
  for (bool fails : {false, true}) {
    Source source(data, fails);
    BlockPipe pipe(2, 1000);
    std::thread producer([&] { pipe.pump(source); });
    std::string got;
    std::vector<std::uint8_t> block(1500);
    arcela_core::Result<std::size_t> n = 0;
    while ((n = pipe.read(block)) && *n > 0) got.append(reinterpret_cast<const char*>(block.data()), *n);
    producer.join();
    EXPECT_EQ(got, data) << fails;
    EXPECT_EQ(!n, fails);
    if (!n) {
      EXPECT_EQ(n.error().message(), "disk on fire");
    }
    EXPECT_EQ(pipe.error_delivered(), fails);
  }
}

}  // namespace
}  // namespace arcela
