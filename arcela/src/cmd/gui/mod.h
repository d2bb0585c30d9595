// gui: the desktop window with the tabs Notaris, Licentiegever, Certificaten.
#pragma once

#include <string>

#include "cmd/row.h"
#include "error.h"

namespace arcela::cmd::gui {

/// `arcela gui`, also what a run without a subcommand does.
struct GuiArgs {
  static const Row<GuiArgs> row;
};

/// Opens the window and runs until it is closed; returns "Done.".
arcela_core::Result<std::string> run(const Arguments& args);

}  // namespace arcela::cmd::gui
