/*
 * Runs the UTF-8 decoder and the functions built on it over tables of input and expected output.
 * Trimming, quoting and escaping rest on what the decoder accepts, so a fault there can show up in
 * their tests too. Where a letter or digit after a hex escape would be read as part of it, the
 * literal is split in two.
 */
#include "base/text.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace arcela_core {
namespace {

TEST(Text, ControlsAreEscapedForTheTerminalAndAllElseStays) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, café, 東京, \\ and \"", "plain text, café, 東京, \\ and \""},
      {"lines\nand\ttabs", "lines\nand\ttabs"},
      {"\x1b]0;title\x07", "\\u001b]0;title\\u0007"},
      {"\x1b[2J\r\b\x7f", "\\u001b[2J\\u000d\\u0008\\u007f"},
      {std::string("nul\0here", 8), "nul\\u0000here"},
      {"csi \xc2\x9b" "31m and nbsp \xc2\xa0", "csi \\u009b31m and nbsp \xc2\xa0"},
      {"stray \x9b and \xff", "stray \\x9b and \xff"},
      {"cut at the end \xc2", "cut at the end \xc2"},
      // The bidirectional controls, first and last of each run, and their
      // neighbours, which stay.
      {"exe.\xe2\x80\xaetxt", "exe.\\u202etxt"},
      {"\xe2\x80\xaa \xe2\x81\xa6 \xe2\x81\xa9", "\\u202a \\u2066 \\u2069"},
      {"\xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa", "\xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_controls(text), shown) << text;
}

// The end is trimmed by stepping back over continuation bytes: for E3 80 80 that passes two bytes,
// decodes U+3000 from E3 and removes all three. A byte that does not decode stops the trimming on
// its side.
TEST(Text, TrimWhiteSpaceTakesOffWhatSurroundsTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"ab12", "ab12"},
      {"  ab12 \n", "ab12"},
      {"\xc2\xa0"
       "ab12\xe3\x80\x80",
       "ab12"},               // no-break space, ideographic space
      {"ab 12", "ab 12"},     // inside, it stays
      {" ab\xc2", "ab\xc2"},  // a cut sequence is no white space
      {"\xa0"
       "ab",
       "\xa0"
       "ab"},  // nor a stray continuation byte
  };
  // quote() writes stray bytes as \xNN, which keeps the failure message readable for malformed
  // input.
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << quote(text);
}

// Unlike escape_controls, this form escapes line feed, puts code points in braces without leading
// zeros and writes stray bytes in upper-case hex.
TEST(Text, QuotedNamesShowControlsAndStrayBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b c.txt", "\"a/b c.txt\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"line\nfeed\x1b", "\"line\\nfeed\\u{1b}\""},
      {"gpj.\xe2\x80\xae" "exe", "\"gpj.\\u{202e}exe\""},
      {"caf\xe9", "\"caf\\xE9\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote(text), quoted) << text;
}

// A backslash already in the text is not doubled, so a literal \xe9 and an escaped byte E9 look
// the same in the result.
TEST(Text, NamesThatAreNotUtf8AreWrittenWithTheirStrayBytesAsHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\\xe9 stays", "a\\xe9 stays"},
      {"caf\xe9.txt", "caf\\xe9.txt"},
      {"\xff\xfe \xc3\xa9 \xc3", "\\xff\\xfe \xc3\xa9 \\xc3"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escape_non_utf8(text), escaped) << text;
    EXPECT_TRUE(is_valid_utf8(escape_non_utf8(text))) << text;
  }
}

// Many rows sit on either side of a bound: E0 A0 80 is U+0800, the least that needs three bytes,
// while in E0 9F BF the second byte is below the A0 required after E0.
TEST(Utf8, WellFormedAndMalformedSequences) {
  struct Case { std::string text; bool valid; const char* what; };
  for (const auto& c : std::vector<Case>{
           {"", true, "empty"},
           {"plain ASCII \x7f", true, "up to U+007F in one byte"},
           {"\xc2\x80 \xdf\xbf", true, "U+0080 and U+07FF"},
           {"\xe0\xa0\x80 \xef\xbf\xbf", true, "U+0800 and U+FFFF"},
           {"\xed\x9f\xbf \xee\x80\x80", true, "U+D7FF and U+E000, either side of the surrogates"},
           {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true, "U+10000 and U+10FFFF"},
           {"\xc0\x80", false, "overlong NUL"},
           {"\xc1\xbf", false, "overlong U+007F"},
           {"\xe0\x80\x80", false, "overlong three bytes"},
           {"\xe0\x9f\xbf", false, "overlong U+07FF in three bytes"},
           {"\xf0\x8f\xbf\xbf", false, "overlong U+FFFF in four bytes"},
           {"\xed\xa0\x80", false, "high surrogate U+D800"},
           {"\xed\xbf\xbf", false, "low surrogate U+DFFF"},
           {"\xed\xa0\xbd\xed\xb8\x80", false, "a surrogate pair written as two sequences"},
           {"\xf4\x90\x80\x80", false, "beyond U+10FFFF"},
           {"\xf5\x80\x80\x80", false, "lead byte F5"},
           {"\xff", false, "byte FF"},
           {"\x80", false, "continuation byte alone"},
           {"a\xc3", false, "two-byte sequence cut at the end"},
           {"\xe2\x82", false, "three-byte sequence cut at the end"},
           {"\xf0\x9f\x98", false, "four-byte sequence cut at the end"},
           {"\xe2\x82x", false, "three-byte sequence cut by an ASCII byte"},
       })
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.what;
}

// The error counts the lead byte and the continuation bytes accepted before the break: F0 9F 98
// before an x gives 3, but E0 9F BF gives 1, as 9F is already out of range.
TEST(Utf8, NextCodePointDecodesOneCharacterOrMeasuresTheBrokenPiece) {
  // A broken piece is given as {0, its length}.
  struct Case { std::string text; bool ok; CodePoint decoded; };
  for (const auto& c : std::vector<Case>{
           {"", false, {0, 0}},
           {std::string("\0", 1), true, {0, 1}},
           {"\x7f tail", true, {0x7F, 1}},
           {"\xc2\x80", true, {0x80, 2}},
           {"\xdf\xbf", true, {0x7FF, 2}},
           {"\xe0\xa0\x80", true, {0x800, 3}},
           {"\xed\x9f\xbf", true, {0xD7FF, 3}},
           {"\xef\xbf\xbd", true, {0xFFFD, 3}},
           {"\xf0\x90\x80\x80", true, {0x10000, 4}},
           {"\xf4\x8f\xbf\xbfx", true, {0x10FFFF, 4}},
           {"\xc0\x80", false, {0, 1}},          // overlong: C0 is no lead byte
           {"\xe0\x9f\xbf", false, {0, 1}},     // overlong: 9F cannot follow E0
           {"\xed\xa0\x80", false, {0, 1}},     // surrogate
           {"\xf4\x90\x80\x80", false, {0, 1}},  // beyond U+10FFFF
           {"\xe2\x82", false, {0, 2}},          // cut at the end
           {"\xf0\x9f\x98x", false, {0, 3}},    // cut by an ASCII byte
           {"\x80", false, {0, 1}},
       }) {
    auto got = next_code_point(c.text);
    // Ends the test on a mismatch, because ok decides whether decoded holds a character or the
    // length of a broken piece.
    ASSERT_EQ(got.has_value(), c.ok) << testing::PrintToString(c.text);
    if (got) {
      EXPECT_EQ(got->value, c.decoded.value) << testing::PrintToString(c.text);
      EXPECT_EQ(got->length, c.decoded.length) << testing::PrintToString(c.text);
    } else {
      EXPECT_EQ(got.error(), c.decoded.length) << testing::PrintToString(c.text);
    }
  }
}

// After a failure quote() moves on by one byte, not by the length of the broken piece: E2 82 is
// one piece of two bytes, yet each byte is tried and escaped by itself.
TEST(Quote, EscapesWhatANameCannotShowAsIs) {
  struct Case { std::string text, quoted; };
  for (const auto& c : std::vector<Case>{
           {"", R"("")"},
           {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
           {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
           {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
           {std::string("nul\0bell\x07" "del\x7f", 13), R"("nul\u{0}bell\u{7}del\u{7f}")"},
           {"bad\xff", R"("bad\xFF")"},
           // A sequence that is not well-formed shows byte by byte, and
           // the bytes after it are read afresh.
           {"\xe2\x82x", R"("\xE2\x82x")"},
           {"\xed\xa0\x80", R"("\xED\xA0\x80")"},
           {"\xc0\x80", R"("\xC0\x80")"},
       })
    EXPECT_EQ(quote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace arcela_core
