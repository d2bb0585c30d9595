#include "window/display.h"

#include <FL/Fl.H>
#include <FL/x.H>
// Xlib names its int result type Status, as the error module names its own.
#undef Status

namespace arcela::window {

arcela_core::Status open_display() {
  if (fl_display) return {};
  Display* display = XOpenDisplay(nullptr);
  if (!display) return arcela_core::fail(std::string("Can't open display: ") + XDisplayName(nullptr));
  fl_open_display(display);
  return {};
}

bool display_is_open() { return fl_display != nullptr; }

}  // namespace arcela::window
