/*
 * Takes the address of the linked-in entry, so no error arises.
 */
#include "cmd/window_library.h"

namespace arcela::cmd::gui {

arcela_core::Result<window::WindowEntry*> load_window() { return &arcela_window_run; }

}  // namespace arcela::cmd::gui
