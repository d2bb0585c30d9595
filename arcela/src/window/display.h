// The connection to the display server: X11 on Linux (display_posix.cc),
// the desktop on Windows (display_windows.cc).
#pragma once

#include "base/error.h"

namespace arcela::window {

/// Connects FLTK to the X server named by DISPLAY. Error: "Can't open
/// display: " and the name, instead of FLTK's own fatal failure.
arcela_core::Status open_display();

/// True once open_display (or FLTK itself) has connected.
bool display_is_open();

}  // namespace arcela::window
