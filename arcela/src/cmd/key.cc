#include "cmd/key.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::key {
arcela_core::Result<std::string> KeyArgs::run() const { return arcela_core::fail("key is not available yet"); }
}  // namespace arcela::cmd::key
