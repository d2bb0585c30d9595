#include "window/display.h"

namespace arcela::window {

// Windows always has its desktop, and FLTK sets up its part of it on first
// use: there is nothing to connect to, and a message can always be shown.
arcela_core::Status open_display() { return {}; }

bool display_is_open() { return true; }

}  // namespace arcela::window
