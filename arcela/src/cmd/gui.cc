/*
 * Loads the window's entry function only when a run needs it, and puts "GUI: " before the text the
 * window hands back; an error from loading or from the window is returned without that prefix.
 */
#include "cmd/gui.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "cmd/window_library.h"

namespace arcela::cmd::gui {

namespace {

Result<std::string> open_window(const Arguments& args) {
  window::WindowEntry* run = TRY(load_window());
  Result<std::string> closed;
  run(args, closed);
  return closed;
}

}  // namespace

const Row<GuiArgs> GuiArgs::row = {
    "gui", "Open the GUI", [](Options&, GuiArgs&) {},
    // Also the run without a subcommand, which is the one that says so.
    [](const GuiArgs&, const Arguments& args) -> Result<std::string> {
      if (!args.command) {
        fmt::print("No arguments provided: Starting GUI...\n");
        fmt::print("Try running with --help for more information.\n");
        // Piped output is fully buffered, so without the flush these lines might appear only after
        // open_window returns.
        std::fflush(stdout);
      }
      std::string closed = TRY(open_window(args));
      return "GUI: " + closed;
    },
};

}  // namespace arcela::cmd::gui
