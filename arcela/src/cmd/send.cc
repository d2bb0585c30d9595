#include "cmd/send.h"
#include "cmd/mod.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::send {
Result<std::pair<std::string, arcela_core::Bytes>> SendArgs::prepare(const Arguments&) const {
  return arcela_core::fail("send is not available yet");
}
Result<std::string> SendArgs::run(const Arguments&) const { return arcela_core::fail("send is not available yet"); }
}  // namespace arcela::cmd::send
