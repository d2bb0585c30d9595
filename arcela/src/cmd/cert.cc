#include "cmd/cert.h"
#include "cmd/mod.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::cert {
arcela_core::Result<std::string> generate(const Arguments&) { return arcela_core::fail("cert is not available yet"); }
}  // namespace arcela::cmd::cert
