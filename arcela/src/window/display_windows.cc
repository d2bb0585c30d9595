#include "window/display.h"

#include <FL/Fl.H>
#include <FL/x.H>

namespace arcela::window {

namespace {

bool opened = false;

}  // namespace

// Windows always has its desktop: FLTK only needs to register its classes.
arcela_core::Status open_display() {
  if (!opened) fl_open_display();
  opened = true;
  return {};
}

bool display_is_open() { return opened; }

}  // namespace arcela::window
