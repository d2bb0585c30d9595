#include "base/progress.h"

#include <algorithm>
#include <chrono>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "capture.h"

namespace arcela_core::progress {
namespace {

using testing_support::capture_output;

TEST(Progress, OutsideTextStaysOnItsLine) {
  struct Case {
    std::string text, shown;
  };
  for (const auto& c : std::vector<Case>{
           {"plain name.txt", "plain name.txt"},
           {"clear\x1b[2Jscreen", "clear\\u001b[2Jscreen"},
           {"two\nlines", "two\\u000alines"},
           {"back\rover", "back\\u000dover"},
           {"tab\tkept", "tab\tkept"},
           {"c1 \xc2\x9b in UTF-8, stray \x9b", "c1 \\u009b in UTF-8, stray \\x9b"},
           {"é ü ∑", "é ü ∑"},
           {"right\xe2\x80\xaeto left\n", "right\\u202eto left\\u000a"},
       }) {
    EXPECT_EQ(outside(c.text), c.shown) << c.text;
  }
}

// What is written while a hold keeps it comes out after the verdict the
// holder writes first, in the order written, marks on standard error; or
// not at all.
TEST(Progress, AHoldKeepsLinesUntilReleasedOrDropped) {
  auto released = capture_output([] {
    (void)write(lines(), "check");
    {
      Hold hold;
      line("key {}", 1);
      std::thread([] { (void)write(lines(), "\r1 of 2MB"); }).join();
      mark("*");
      (void)write(lines(), "\n");
      EXPECT_TRUE(hold.release(" passed\n"));
    }
    line("after");
  });
  EXPECT_EQ(released.out, "check passed\nkey 1\n\r1 of 2MB\nafter\n");
  EXPECT_EQ(released.err, "*");
  auto dropped = capture_output([] {
    (void)write(lines(), "check");
    {
      Hold hold;
      line("key {}", 1);
      mark("*");
      hold.drop();
      line(" failed");
    }
    Hold gone;  // dropped with what it kept
    line("not shown");
  });
  EXPECT_EQ(dropped.out, "check failed\n");
  EXPECT_EQ(dropped.err, "");
}

TEST(Progress, LinesEscapeTheirTextArgumentsOnly) {
  auto printed = capture_output([] {
    line("   Adding directory: {} ({} MB, {:.2f})", std::string("a\nb"), 3, 1.5);
    line("path {}", std::filesystem::path("x\x1by"));
  });
  EXPECT_EQ(printed.out, "   Adding directory: a\\u000ab (3 MB, 1.50)\npath x\\u001by\n");
}

// A counter leaves its line open: a line on the other stream, or an error,
// first ends it; a line on the same stream writes over it, as it should.
TEST(Progress, AnOpenCounterLineIsEndedBeforeWhatComesElsewhere) {
  auto printed = capture_output([] {
    ASSERT_TRUE(write(stdout, "1 of 2MB\r"));
    ASSERT_TRUE(write(stdout, "2 of 2MB\r"));
    line("next");
    ASSERT_TRUE(write(stdout, "\r1 of 1MB  \b\b"));
    mark("*");
    ASSERT_TRUE(write(stderr, "\r3 bestanden, 0 MB"));
    end_open_line();
    end_open_line();
  });
  EXPECT_EQ(printed.out, "1 of 2MB\r2 of 2MB\rnext\n\r1 of 1MB  \b\b\n");
  EXPECT_EQ(printed.err, "*\r3 bestanden, 0 MB\n");
}

TEST(Progress, JsonRunsSendTheLinesToStandardError) {
  auto printed = capture_output([] {
    send_lines_to_error(true);
    line("banner");
    send_lines_to_error(false);
    line("back");
  });
  EXPECT_EQ(printed.err, "banner\n");
  EXPECT_EQ(printed.out, "back\n");
}

TEST(Progress, ATallyIsShownWhileCountingAndEndsItsLine) {
  auto printed = capture_output([] {
    TallyShow shown(true);
    shown.tally()->add(2 * 1048576);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    shown.tally()->add(1048576);
  });
  EXPECT_TRUE(printed.err.starts_with("\r1 bestand, 2 MB")) << printed.err;
  EXPECT_TRUE(printed.err.ends_with("\r2 bestanden, 3 MB\n")) << printed.err;
  EXPECT_EQ(printed.out, "");
  // Nothing counted, or nowhere to show it: nothing at all.
  auto idle = capture_output([] {
    TallyShow empty(true);
    TallyShow hidden(false);
    hidden.tally()->add(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  EXPECT_EQ(idle.err, "");
}

// The count beside an open line goes to standard error only; the open line
// keeps its bytes. Where it shares the screen with that line the count is
// wiped at the end and the cursor left after the line's text, else its last
// count ends a line of its own.
TEST(Progress, ACountBesideAnOpenLineLeavesThatLineAsItIs) {
  for (bool lines_to_error : {false, true}) {
    SCOPED_TRACE(lines_to_error);
    auto printed = capture_output([&] {
      send_lines_to_error(lines_to_error);
      ASSERT_TRUE(write(lines(), "Checksum x"));
      {
        OpenLineCount count(true, "Checksum x", 3 * 1048576);
        // Reads of 4 KiB as a counting reader adds them.
        for (std::uint64_t left = 2 * 1048576 + 5; left > 0;) {
          std::uint64_t n = std::min<std::uint64_t>(left, 4096);
          count.tally()->bytes += n;
          left -= n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
      line(" klopt");
      send_lines_to_error(false);
    });
    // A slow machine may show a count before the reads are done: only the
    // last count is fixed.
    if (lines_to_error) {
      EXPECT_EQ(printed.out, "");
      EXPECT_TRUE(printed.err.starts_with("Checksum x\rChecksum x (")) << printed.err;
      std::string wiped = "\rChecksum x" + std::string(std::string(" (2 van 3 MB)").size(), ' ') + "\rChecksum x";
      EXPECT_TRUE(printed.err.ends_with("(2 van 3 MB)" + wiped + " klopt\n")) << printed.err;
    } else {
      EXPECT_EQ(printed.out, "Checksum x klopt\n");
      EXPECT_TRUE(printed.err.starts_with("\rChecksum x (")) << printed.err;
      EXPECT_TRUE(printed.err.ends_with("\rChecksum x (2 van 3 MB)\n")) << printed.err;
    }
  }
  auto hidden = capture_output([] {
    OpenLineCount count(false, "Checksum x", 1);
    count.tally()->bytes += 1048576;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  EXPECT_EQ(hidden.err, "");
}

}  // namespace
}  // namespace arcela_core::progress
