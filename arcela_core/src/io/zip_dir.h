// The directory archive: a source folder packed into a ZIP of stored entries.
#pragma once

#include <filesystem>

#include "error.h"

namespace arcela_core::io {

/// Packs every regular file below `source` into the archive `archive`
/// (created or truncated). Prints "   Adding directory: " per folder.
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive);

}  // namespace arcela_core::io
