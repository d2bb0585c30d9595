#include "base/secret.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace arcela_core {
namespace {

// The owner takes the bytes over and the vector they came in is left empty
// and zeroed, so no second copy of the secret stays behind.
TEST(SecretBytes, TakingCopiesAndClearsTheSource) {
  std::vector<std::uint8_t> source{1, 2, 3, 250};
  const std::uint8_t* old = source.data();
  auto secret = SecretBytes::taking(std::move(source));
  EXPECT_EQ(secret, (std::vector<std::uint8_t>{1, 2, 3, 250}));
  EXPECT_TRUE(source.empty());
  ASSERT_EQ(source.data(), old);  // cleared, not freed: the old bytes are readable
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(old[i], 0) << i;

  EXPECT_TRUE(SecretBytes::taking({}).empty());
}

TEST(SecretBytes, ShrinkAndWipe) {
  SecretBytes secret(4);
  for (std::uint8_t i = 0; i < 4; ++i) secret.data()[i] = static_cast<std::uint8_t>(i + 1);
  secret.shrink(2);
  EXPECT_EQ(secret, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(secret.data()[2], 0);
  EXPECT_EQ(secret.data()[3], 0);
  secret.wipe();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), nullptr);
}

}  // namespace
}  // namespace arcela_core
