#include "io/zip_dir.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela_core::io {

Status zip_dir(const std::filesystem::path&, const std::filesystem::path&) {
  return fail("the archive writer is not available yet");
}

}  // namespace arcela_core::io
