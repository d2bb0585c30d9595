#include "base/keyed_hash.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace arcela_core {
namespace {

// Texts of 16 bytes that all have one std::hash value, made by inverting
// the standard library's unseeded byte hash: the second 8-byte block undoes
// whatever the first one did. This is what an attacker can do to an
// unkeyed table.
constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr std::uint64_t kSeed = 0xc70f6907;

std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}
std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }
std::uint64_t mixed_block(std::uint64_t k) { return shift_mix(k * kMul) * kMul; }
std::uint64_t unmixed_block(std::uint64_t d) { return shift_mix(d * inverse(kMul)) * inverse(kMul); }

std::vector<std::string> std_hash_collisions(int count) {
  std::vector<std::string> texts;
  const std::uint64_t start = kSeed ^ (16 * kMul), target = 0x0123456789abcdef;
  for (std::uint64_t first = 1; texts.size() < static_cast<std::size_t>(count); ++first) {
    std::uint64_t after_first = (start ^ mixed_block(first)) * kMul;
    std::uint64_t second = unmixed_block(after_first ^ target);
    std::string text(16, '\0');
    std::memcpy(text.data(), &first, 8);
    std::memcpy(text.data() + 8, &second, 8);
    texts.push_back(text);
  }
  return texts;
}

TEST(KeyedHash, CraftedCollisionsOfTheStandardHashSpreadOut) {
  auto texts = std_hash_collisions(1000);
  std::set<std::size_t> standard;
  std::set<std::uint32_t> low_bits;
  KeyedHash keyed;
  for (const auto& text : texts) {
    standard.insert(std::hash<std::string_view>()(text));
    low_bits.insert(static_cast<std::uint32_t>(keyed(text)));
  }
  ASSERT_EQ(standard.size(), 1u) << "the crafted texts no longer collide under std::hash";
  // 1,000 random 32-bit values almost never share one.
  EXPECT_GE(low_bits.size(), 998u);
}

TEST(KeyedHash, EachHasherHasItsOwnKeyAndIsStable) {
  KeyedHash a, b;
  const std::vector<std::string_view> texts = {"", "d41d8cd98f00b204e9800998ecf8427e", "src/main.cc"};
  int differ = 0;
  for (auto text : texts) {
    EXPECT_EQ(a(text), a(text));
    differ += a(text) != b(text);
  }
  EXPECT_EQ(differ, 3);
}

}  // namespace
}  // namespace arcela_core
