#include "api.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::api {
Result<MakeResponse> get_notaris_key(std::string) { return arcela_core::fail("the platform client is not available yet"); }
Result<std::string> send_announcement(std::string, std::string, std::string) {
  return arcela_core::fail("the platform client is not available yet");
}
}  // namespace arcela::api
