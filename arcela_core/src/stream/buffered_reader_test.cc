#include "stream/buffered_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arcela_core::stream {
namespace {

// Records how much each read of it asked for.
class Recorder : public Reader {
 public:
  explicit Recorder(std::string_view bytes) : inner_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    asked.push_back(out.size());
    return inner_.read(out);
  }
  std::vector<std::size_t> asked;

 private:
  BytesReader inner_;
};

std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Small reads come out of one refill of the whole buffer; a read as large
// as the buffer on an empty one goes straight through; the offset counts
// both; peek and has_data_left take nothing.
TEST(BufferedReader, RefillsWholeAndPassesLargeReadsThrough) {
  Recorder inner("abcdefghijklmnopqrstuvwxyz");
  BufferedReader reader(inner, 8);
  std::vector<std::uint8_t> two(2), ten(10);
  ASSERT_EQ(reader.read(two).value_or(0), 2u);
  EXPECT_EQ(text(two), "ab");
  EXPECT_EQ(reader.peek().value_or(std::nullopt), std::optional<std::uint8_t>('c'));
  ASSERT_EQ(reader.read(ten).value_or(0), 6u);  // only what the buffer held
  EXPECT_EQ(text(std::span(ten).first(6)), "cdefgh");
  ASSERT_EQ(reader.read(ten).value_or(0), 10u);  // straight from the inner reader
  EXPECT_EQ(text(ten), "ijklmnopqr");
  EXPECT_EQ(inner.asked, (std::vector<std::size_t>{8, 10}));
  EXPECT_EQ(reader.offset(), 18u);
  EXPECT_TRUE(reader.has_data_left().value_or(false));
  EXPECT_EQ(text(reader.next(3).value()), "stu");
  EXPECT_TRUE(reader.skip(2).value_or(false));
  EXPECT_EQ(reader.offset(), 23u);
  std::vector<std::uint8_t> four(4);
  EXPECT_FALSE(reader.read_exact(four).value_or(true));  // three bytes left
  EXPECT_FALSE(reader.has_data_left().value_or(true));
  EXPECT_FALSE(reader.skip(1).value_or(true));
  EXPECT_TRUE(reader.next(5).value().empty());
}

}  // namespace
}  // namespace arcela_core::stream
