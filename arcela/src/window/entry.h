// Where the program meets the window library (arcela-gui.so): the one
// function that library exports, which the program looks up by name once it
// has loaded it for `gui` or a run without a subcommand.
#pragma once

#include <string>

#include "cmd/arguments.h"

namespace arcela::window {

inline constexpr const char* kWindowLibrary = "arcela-gui.so";
inline constexpr const char* kWindowEntry = "arcela_window_run";

/// Opens the window and runs until it is closed; `out` becomes "Done." or
/// the error. The result goes out through `out`, not as a return value, so
/// that the function keeps C linkage and thereby a name dlsym can find.
using WindowEntry = void(const cmd::Arguments& args, arcela_core::Result<std::string>& out);

}  // namespace arcela::window

extern "C" void arcela_window_run(const arcela::cmd::Arguments& args, arcela::cmd::Result<std::string>& out);
