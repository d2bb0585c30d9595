// gui: the desktop window with the tabs Notaris, Licentiegever, Certificaten.
#pragma once

#include <string>

#include "error.h"

namespace arcela::cmd {
struct Arguments;
}

namespace arcela::cmd::gui {

/// Opens the window and runs until it is closed; returns "Done.".
arcela_core::Result<std::string> run(const Arguments& args);

}  // namespace arcela::cmd::gui
