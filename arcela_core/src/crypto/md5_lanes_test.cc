#include "crypto/md5_lanes.h"

#include <random>

#include <gtest/gtest.h>

#include "crypto/checksum.h"

namespace arcela_core::crypto::checksum {
namespace {

std::string one_by_one(std::span<const std::uint8_t> bytes) {
  auto md5 = Md5::create().value();
  EXPECT_TRUE(md5.update(bytes).has_value());
  return md5.finish().value();
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Md5Each, KnownAnswersFromRfc1321) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  std::vector<std::span<const std::uint8_t>> messages;
  for (const auto& c : cases) messages.push_back(bytes_of(c.first));
  auto sums = md5_each(messages);
  ASSERT_EQ(sums.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sums[i], cases[i].second) << cases[i].first;
}

// Batches that put lanes through every turn: lengths at the edges of a block
// and of the padding, lanes refilled, ended side by side and alone, and
// bytes that start at odd addresses.
TEST(Md5Each, MatchesOneByOneForEveryShapeOfBatch) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> pool(300'000);
  for (auto& byte : pool) byte = static_cast<std::uint8_t>(random());
  auto lengths = [&](std::size_t count, std::size_t most) {
    std::vector<std::size_t> sizes(count);
    for (auto& size : sizes) size = random() % (most + 1);
    return sizes;
  };
  const std::vector<std::pair<const char*, std::vector<std::size_t>>> batches = {
      {"none", {}},
      {"one", {1000}},
      {"two", {64, 100'000}},
      {"three, one long", {5, 200'000, 70}},
      {"padding edges", {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}},
      {"eight equal", std::vector<std::size_t>(8, 4096)},
      {"nine equal", std::vector<std::size_t>(9, 4096)},
      {"many small", lengths(100, 3000)},
      {"many mixed", lengths(40, 60'000)},
  };
  for (const auto& [name, sizes] : batches) {
    std::vector<std::span<const std::uint8_t>> messages;
    std::size_t offset = 1;
    for (std::size_t size : sizes) {
      offset = (offset + 13) % (pool.size() - size);
      messages.push_back(std::span(pool).subspan(offset, size));
    }
    auto sums = md5_each(messages);
    ASSERT_EQ(sums.size(), messages.size()) << name;
    for (std::size_t i = 0; i < messages.size(); ++i)
      EXPECT_EQ(sums[i], one_by_one(messages[i])) << name << ", message " << i << " of " << sizes[i] << " bytes";
  }
}

// Against OpenSSL's MD5: every length up to past four blocks and a few
// large, in one ragged batch and in batches of eight that all run side by
// side.
TEST(Md5Each, MatchesOpenSslAtEveryLength) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> pool(2'000'000);
  for (auto& byte : pool) byte = static_cast<std::uint8_t>(random());
  std::vector<std::span<const std::uint8_t>> messages;
  for (std::size_t length = 0; length <= 300; ++length) messages.push_back(std::span(pool).subspan(length % 7, length));
  for (std::size_t length : {4096, 65535, 65536, 1'000'001, 1'999'000}) messages.push_back(std::span(pool).first(length));
  std::vector<std::string> expected;
  for (const auto& message : messages) expected.push_back(one_by_one(message));
  auto all = md5_each(messages);
  ASSERT_EQ(all.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(all[i], expected[i]) << messages[i].size();
  for (std::size_t first = 0; first + 8 <= 301; first += 8) {
    auto eight = md5_each(std::span(messages).subspan(first, 8));
    for (std::size_t i = 0; i < 8; ++i)
      EXPECT_EQ(eight[i], expected[first + i]) << "eight from " << first << ", " << messages[first + i].size();
  }
}

}  // namespace
}  // namespace arcela_core::crypto::checksum
