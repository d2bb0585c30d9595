#include "stream/ring_digest.h"

#include <gtest/gtest.h>

#include "crypto/checksum.h"
#include "testing.h"

namespace arcela_core::stream {
namespace {

using crypto::checksum::Md5;

std::string md5_of(const std::string& text) {
  auto md5 = Md5::create();
  EXPECT_TRUE(md5);
  EXPECT_TRUE(md5->update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  return *md5->finish();
}

// On one thread or two, given whole or in odd pieces, across the ring's
// 1 MiB blocks: the sum of the digest inside, round after round.
TEST(RingDigest, SumsAsTheDigestInsideRoundAfterRound) {
  const std::size_t block = 1 << 20;
  const std::vector<std::size_t> sizes = {0, 1, block - 1, block, block + 1, 3 * block + 5};
  for (unsigned threads : {1u, 2u}) {
    for (std::size_t piece : {std::size_t{7919}, block + 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
      RingDigest digest(std::make_unique<Md5>(*Md5::create()), threads);
      for (std::size_t size : sizes) {
        std::string text = testing_support::random_text(size, static_cast<unsigned>(size));
        for (std::size_t at = 0; at < size; at += piece) {
          std::size_t n = std::min(piece, size - at);
          ASSERT_TRUE(digest.update({reinterpret_cast<const std::uint8_t*>(text.data() + at), n}));
        }
        auto sum = digest.finish();
        ASSERT_TRUE(sum) << sum.error().report();
        EXPECT_EQ(*sum, md5_of(text)) << size;
      }
    }
  }
}

// Bytes written into room() count as if given to update, in turn with
// bytes that are: a piece that does not fit the block's rest starts the
// next block, and room for more than a block is refused.
TEST(RingDigest, RoomInTheRingCountsAsUpdate) {
  const std::size_t block = 1000;
  const std::string text = testing_support::random_text(10'000, 5);
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RingDigest digest(std::make_unique<Md5>(*Md5::create()), threads, block);
    std::size_t at = 0;
    for (std::size_t turn = 0; at < text.size(); ++turn) {
      std::size_t n = std::min<std::size_t>({turn % 3 == 0 ? std::size_t{32} : std::size_t{999}, block, text.size() - at});
      if (turn % 2 == 0) {
        ASSERT_TRUE(digest.update({reinterpret_cast<const std::uint8_t*>(text.data() + at), n}));
      } else {
        auto room = digest.room(n);
        ASSERT_TRUE(room) << room.error().report();
        ASSERT_EQ(room->size(), n);
        std::copy_n(text.data() + at, n, room->data());
      }
      at += n;
    }
    EXPECT_FALSE(digest.room(block + 1));
    auto sum = digest.finish();
    ASSERT_TRUE(sum) << sum.error().report();
    EXPECT_EQ(*sum, md5_of(text));
  }
}

}  // namespace
}  // namespace arcela_core::stream
