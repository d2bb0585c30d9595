/*
 * Checks both directions of the hexadecimal codec on fixed examples, empty input included, and the
 * exact error texts for input it refuses.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace arcela_core {
namespace {

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(hex_encode(Bytes{0x0a, 0xff, 0x00, 0x7b}), "0aff007b");
  EXPECT_EQ(hex_encode(Bytes{}), "");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(hex_decode("0aFF").value(), (Bytes{0x0a, 0xff}));
  EXPECT_EQ(hex_decode("").value(), Bytes{});
}

TEST(Hex, RefusesBadText) {
  struct Case { std::string text, error; };
  // "00 " fails for its length before its blank is looked at; with a second blank the length is
  // even and position 2 is reported.
  for (const auto& c : std::vector<Case>{
           {"abc", "Odd number of digits"},
           {"zz", "Invalid character 'z' at position 0"},
           {"0g", "Invalid character 'g' at position 1"},
           {"00 ", "Odd number of digits"},
           {"00  ", "Invalid character ' ' at position 2"},
           // A non-ASCII byte is shown as the character of its value.
           {"00\xc3\xa9", "Invalid character '\xc3\x83' at position 2"},
       }) {
    auto r = hex_decode(c.text);
    // Ends the test on an unexpected success, as error() may not be called on a result holding a
    // value.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace arcela_core
