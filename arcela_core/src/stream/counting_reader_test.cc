/*
 * Reads an object of 8197 bytes through the counter until a read gives 0, then checks that the
 * bytes came through unchanged and that the tally grew by exactly their number.
 */
#include "stream/counting_reader.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace arcela_core::stream {
namespace {

TEST(CountingReader, PassesBytesOnAndCountsThem) {
  // Two full buffers and a rest of 5, so a short read is counted too.
  std::vector<std::uint8_t> object(2 * 4096 + 5);
  for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<std::uint8_t>(i * 7);
  BytesReader source(object);
  progress::Tally tally;
  tally.bytes = 10;  // counts add to what is there
  CountingReader counted(source, &tally);
  std::array<std::uint8_t, 4096> buffer{};
  std::vector<std::uint8_t> got;
  for (;;) {
    auto n = counted.read(buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(got, object);
  EXPECT_EQ(tally.bytes.load(), 10u + object.size());
}

}  // namespace
}  // namespace arcela_core::stream
