// window: the desktop window with the tabs Notaris, Licentiegever, Certificaten.
// It is built into the window library (arcela-gui.so), which the program
// loads only to open the window (cmd/gui.h).
#pragma once

#include <string>

#include "cmd/arguments.h"
#include "base/error.h"

namespace arcela::window {

/// Opens the window and runs until it is closed; returns "Done.".
arcela_core::Result<std::string> run(const cmd::Arguments& args);

}  // namespace arcela::window
