/*
 * Runs escape_controls over pairs of input and expected output, covering plain text, C0 and C1
 * controls, and bytes that are not UTF-8.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace arcela_core {
namespace {

TEST(Text, ControlsAreEscapedForTheTerminalAndAllElseStays) {
  // The NUL case passes its length, or the string would stop at the NUL. "\x9b" is split from
  // "31m" so that the hex escape does not take in the digits.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, café, 東京, \\ and \"", "plain text, café, 東京, \\ and \""},
      {"lines\nand\ttabs", "lines\nand\ttabs"},
      {"\x1b]0;title\x07", "\\u001b]0;title\\u0007"},
      {"\x1b[2J\r\b\x7f", "\\u001b[2J\\u000d\\u0008\\u007f"},
      {std::string("nul\0here", 8), "nul\\u0000here"},
      {"csi \xc2\x9b" "31m and nbsp \xc2\xa0", "csi \\u009b31m and nbsp \xc2\xa0"},
      {"stray \x9b and \xff", "stray \\x9b and \xff"},
      {"cut at the end \xc2", "cut at the end \xc2"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_controls(text), shown) << text;
}

}  // namespace
}  // namespace arcela_core
