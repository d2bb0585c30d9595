/*
 * Exports the window's run function under an unmangled C name, with its signature held at compile
 * time to the type the loader calls.
 */
#include "cmd/gui/entry.h"

#include <type_traits>

#include "cmd/gui/mod.h"

extern "C" void arcela_window_run(const arcela::cmd::Arguments& args, arcela::cmd::Result<std::string>& out) {
  out = arcela::cmd::gui::run(args);
}

static_assert(std::is_same_v<decltype(arcela_window_run), arcela::cmd::gui::WindowEntry>);
