#include "cmd/diff.h"
#include "cmd/mod.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::diff {
std::string DiffResult::text() const { return {}; }
nlohmann::json DiffResult::to_json() const { return nlohmann::json::object(); }
nlohmann::json DiffResult::to_json_summary() const { return nlohmann::json::object(); }
arcela_core::Result<DiffResult> DiffArgs::run(const Arguments&) const { return arcela_core::fail("diff is not available yet"); }
arcela_core::Result<arcela_core::stats::FileList> read_fingerprint(const Arguments&, const std::filesystem::path&) {
  return arcela_core::fail("diff is not available yet");
}
}  // namespace arcela::cmd::diff
