#include "stream/block_fan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arcela_core::io {
namespace {

// Fills blocks of varying fill, a few empty hand-overs among them, far more
// than the ring holds.
std::vector<std::string> feed(BlockFan& fan, Status& first_refusal) {
  std::vector<std::string> given;
  for (int i = 0; i < 40; ++i) {
    std::string text(static_cast<std::size_t>(1 + i * 37 % 100), static_cast<char>('a' + i % 26));
    fan.block().assign(text.begin(), text.end());
    given.push_back(text);
    if (Status handed = fan.hand_over(); !handed && first_refusal) first_refusal = handed;
    if (i % 7 == 0 && first_refusal) first_refusal = fan.hand_over();  // nothing to hand over
  }
  return given;
}

TEST(BlockFan, EveryTakerTakesEveryBlockInOrder) {
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> first, second;
    auto collect = [](std::vector<std::string>& into) {
      return [&into](std::span<const std::uint8_t> block) -> Status {
        into.emplace_back(block.begin(), block.end());
        return {};
      };
    };
    Status refused;
    std::vector<std::string> given;
    {
      BlockFan fan({collect(first), collect(second)}, 100, 3, threads);
      given = feed(fan, refused);
      fan.block().assign(3, 'z');  // handed over by finish
      given.push_back("zzz");
      ASSERT_TRUE(fan.finish());
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(first, given);
    EXPECT_EQ(second, given);
  }
}

// A taker that fails takes nothing after; its error reaches the producer,
// and the other takers go on to the end.
TEST(BlockFan, AFailedTakerStopsAndItsErrorComesBack) {
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    int calls = 0;
    std::vector<std::string> other;
    BlockFan fan({[&calls](std::span<const std::uint8_t>) -> Status {
                    if (++calls == 5) return fail("disk full");
                    return {};
                  },
                  [&other](std::span<const std::uint8_t> block) -> Status {
                    other.emplace_back(block.begin(), block.end());
                    return {};
                  }},
                 100, 3, threads);
    Status refused;
    auto given = feed(fan, refused);
    auto finished = fan.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(), "disk full");
    ASSERT_FALSE(refused);  // the producer heard of it before the end
    EXPECT_EQ(refused.error().message(), "disk full");
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(other, given);
  }
}

}  // namespace
}  // namespace arcela_core::io
