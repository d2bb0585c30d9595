/*
 * Exports the window's run function under C linkage; a lookup by name checks no types, so the
 * signature is compared with WindowEntry at compile time.
 */
#include "window/entry.h"

#include <type_traits>

#include "window/main_window.h"

extern "C" void arcela_window_run(const arcela::cmd::Arguments& args, arcela::cmd::Result<std::string>& out) {
  out = arcela::window::run(args);
}

static_assert(std::is_same_v<decltype(arcela_window_run), arcela::window::WindowEntry>);
