#include "cmd/decrypt.h"
#include "cmd/mod.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::decrypt {
arcela_core::Result<std::filesystem::path> DecryptArgs::run(const Arguments&) const {
  return arcela_core::fail("decrypt is not available yet");
}
}  // namespace arcela::cmd::decrypt
