#include "window/command_line.h"

#include <gtest/gtest.h>

#include "testing.h"

namespace arcela::window::command_line {
namespace {

struct Case {
  std::vector<std::string> words;
  std::string posix, cmd;  // the line, or the error
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {{"arcela", "make", "2024-017", "/home/me/src"},
       "arcela make 2024-017 /home/me/src",
       "arcela make 2024-017 /home/me/src"},
      {{"arcela", "make", "2024-017", "/home/me/my project"},
       "arcela make 2024-017 '/home/me/my project'",
       "arcela make 2024-017 \"/home/me/my project\""},
      {{"arcela", "make", "2024-017", "C:\\Users\\me\\my project"},
       "arcela make 2024-017 'C:\\Users\\me\\my project'",
       "arcela make 2024-017 \"C:\\Users\\me\\my project\""},
      // A ' inside single quotes ends them: closed, escaped, opened again.
      {{"arcela", "send", "Jan's code.json", "/k/private.key"},
       "arcela send 'Jan'\\''s code.json' /k/private.key",
       "arcela send \"Jan's code.json\" /k/private.key"},
      // What either shell would expand, split or redirect.
      {{"a$HOME", "b`x`", "c*", "d&e", "f|g", "h>i", "(j)", "k^l", "m;n", "~o", "p!q", "r=s", "t\"u"},
       "'a$HOME' 'b`x`' 'c*' 'd&e' 'f|g' 'h>i' '(j)' 'k^l' 'm;n' '~o' 'p!q' 'r=s' 't\"u'",
       "'t\"u' bevat \", dat cmd niet tussen aanhalingstekens kan zetten"},
      {{"a$HOME", "b`x`", "c*", "d&e", "f|g", "h>i", "(j)", "k^l", "m;n", "~o", "p!q", "r=s"},
       "'a$HOME' 'b`x`' 'c*' 'd&e' 'f|g' 'h>i' '(j)' 'k^l' 'm;n' '~o' 'p!q' 'r=s'",
       "\"a$HOME\" \"b`x`\" \"c*\" \"d&e\" \"f|g\" \"h>i\" \"(j)\" \"k^l\" \"m;n\" \"~o\" \"p!q\" \"r=s\""},
      // An empty word stays a word; a name in another script is quoted, harmlessly.
      {{"x", "", "café"}, "x '' 'café'", "x \"\" \"café\""},
      // The C runtime reads \" as a quote: the backslashes before the closing one are doubled.
      {{"C:\\my dir\\"}, "'C:\\my dir\\'", "\"C:\\my dir\\\\\""},
      {{"C:\\"}, "'C:\\'", "C:\\"},
      // cmd replaces %NAME% inside quotes too.
      {{"C:\\d\\100%"}, "'C:\\d\\100%'", "'C:\\d\\100%' bevat %, dat cmd ook tussen aanhalingstekens vervangt"},
      // A line break in a pasted line runs what came before it.
      {{"a\nb"}, "\"a\\nb\" bevat een regeleinde of ander stuurteken", "\"a\\nb\" bevat een regeleinde of ander stuurteken"},
  };
  return all;
}

std::string shown(const arcela_core::Result<std::string>& line) { return line ? *line : line.error().message(); }

TEST(CommandLine, QuotesEachWordForTheShell) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.posix);
    EXPECT_EQ(shown(join(c.words, Shell::posix)), c.posix);
    EXPECT_EQ(shown(join(c.words, Shell::cmd)), c.cmd);
  }
}

// The POSIX lines read back by a real shell give the words again.
TEST(CommandLine, ShSplitsThePosixLineIntoTheWords) {
  for (const Case& c : cases()) {
    auto line = join(c.words, Shell::posix);
    if (!line) continue;
    auto r = testing_support::run_program("sh", {"-c", "printf '%s\\0' " + *line});
    ASSERT_EQ(r.exit_code, 0) << *line << r.err;
    std::string expected;
    for (const std::string& w : c.words) expected += w + '\0';
    EXPECT_EQ(r.out, expected) << *line;
  }
}

}  // namespace
}  // namespace arcela::window::command_line
