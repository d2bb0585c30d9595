// Internal fatal failures of the window. A program started from the desktop
// has no console, so they are shown in a dialog instead of on standard error.
#pragma once

#include <source_location>
#include <string_view>

namespace arcela::window {

/// From now on FLTK's fatal errors and uncaught exceptions end the program
/// (exit code 1) after a dialog at screen position (200, 200) that says
/// where and what failed.
void install_fatal_handler();

/// Ends the program the same way, with `message` and the place of the call.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace arcela::window
