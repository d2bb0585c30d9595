#include "cmd/make.h"
#include "cmd/mod.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::make {
Result<Announcement> MakeArgs::run(const Arguments&) const { return arcela_core::fail("make is not available yet"); }
Result<Announcement> MakeArgs::process(const Arguments&, const api::MakeResponse&) const {
  return arcela_core::fail("make is not available yet");
}
std::string report(const Announcement&) { return {}; }
}  // namespace arcela::cmd::make
