// gui: the row of `arcela gui`, which is also what a run without a
// subcommand does. On Linux the window itself, with FLTK and X11 under it, is a
// library of its own (arcela-gui.so, from window/), loaded only here: no
// other run maps a window library, and a system without the package
// arcela-gui runs every command all the same.
#pragma once

#include "cmd/row.h"

namespace arcela::cmd::gui {

/// `arcela gui`, also what a run without a subcommand does.
struct GuiArgs {
  static const Row<GuiArgs> row;
};

}  // namespace arcela::cmd::gui
