#include "cmd/gui/mod.h"
#include "cmd/mod.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::gui {
arcela_core::Result<std::string> run(const Arguments&) { return arcela_core::fail("the window is not available yet"); }
}  // namespace arcela::cmd::gui
