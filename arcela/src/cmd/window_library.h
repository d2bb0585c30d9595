// Where `gui` finds the window: on Linux a library of its own, loaded only
// for the window (window_library_posix.cc); on Windows inside the program.
#pragma once

#include "base/error.h"
#include "window/entry.h"

namespace arcela::cmd::gui {

/// The window's entry, or why it cannot be had.
arcela_core::Result<window::WindowEntry*> load_window();

}  // namespace arcela::cmd::gui
