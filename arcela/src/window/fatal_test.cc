/*
 * Checks the fatal handler from outside, because a fatal failure ends its own process: the failing
 * code runs in a child process and the test judges it by its output, dialog and exit code. With a
 * display, the test waits for the child's probe line, checks where the dialog stands and closes it
 * with Return. Without one, the message must come on standard error.
 */
#include "window/fatal.h"

#include <cstdlib>
#include <stdexcept>

#include <FL/Fl.H>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "window/display.h"
#include "x11.h"

namespace arcela::window {
namespace {

using testing_support::Process;
using testing_support::VirtualDisplay;

[[noreturn]] void throw_broken() { throw std::runtime_error("kapot"); }
// The exception cannot leave a noexcept function, so the runtime calls std::terminate here,
// whatever the caller might catch.
void escape_noexcept() noexcept { throw_broken(); }

// Runs `fail` in a child process on a private display and closes the
// dialog it shows; returns the dialog's text.
std::string fatal_dialog(const std::function<void()>& fail) {
  VirtualDisplay display;
  Process child([&] {
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("ARCELA_TEST_PROBE", "1", 1);
    install_fatal_handler();
    // The codes 2 and 3 differ from the 1 of a fatal exit, so a display that did not open and a
    // failure that returned can be told apart.
    if (!open_display()) return 2;
    fail();
    return 3;
  });
  auto note = child.next_line([](std::string_view l) { return l.starts_with("probe {\"event\":\"fatal\""); });
  if (!note) {
    int code = child.wait();
    ADD_FAILURE() << "no dialog; exit code " << code << "\n" << child.out() << child.err();
    return "";
  }
  auto windows = display.windows_of(child.pid());
  EXPECT_EQ(windows.size(), 1u);
  if (windows.empty()) return "";
  testing_support::Geometry g = display.geometry(windows[0]);
  EXPECT_EQ(g.x, 200);
  EXPECT_EQ(g.y, 200);
  display.focus(windows[0]);
  display.key("Return");
  EXPECT_EQ(child.wait(), 1);
  EXPECT_EQ(child.err(), "");
  // The JSON begins after the six characters of "probe ".
  return nlohmann::json::parse(note->substr(6))["text"];
}

TEST(Fatal, FailuresShowADialogAt200And200AndEndTheProgram) {
  EXPECT_EQ(fatal_dialog([] { Fl::fatal("disk %s", "full"); }), "FLTK: disk full");
  EXPECT_EQ(fatal_dialog([] { escape_noexcept(); }), "uncaught exception: kapot");
  std::string own = fatal_dialog([] { fatal("Failed to load logo"); });
  // The place of the call: this file from the project's top folder, and the line.
  const std::string file = "arcela/src/window/fatal_test.cc:";
  // std::stoi stops at the colon after the line number, so the test needs no fixed number; &&
  // keeps it from running on a text with another start.
  EXPECT_TRUE(own.starts_with(file) && own.ends_with(": Failed to load logo") &&
              std::stoi(own.substr(file.size())) > 0)
      << own;
}

TEST(Fatal, WithoutADisplayTheFailureGoesToStandardError) {
  Process child([] {
    setenv("DISPLAY", ":65001", 1);
    install_fatal_handler();
    fatal("no screen");
    return 3;
  });
  EXPECT_EQ(child.wait(), 1);
  EXPECT_TRUE(child.err().ends_with(": no screen\n")) << child.err();
}

}  // namespace
}  // namespace arcela::window
