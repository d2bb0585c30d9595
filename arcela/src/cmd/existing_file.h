// A file that is about to be replaced, read first (the key pair's backup):
// only a regular file at the name itself, never what a link there points at.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "stream/file.h"

namespace arcela::cmd {

/// The regular file at `path`, opened for reading without following a link
/// at its end and without waiting on a FIFO; nothing when there is none (no
/// file, a link, a file of another kind). The error is the system's.
arcela_core::Result<std::optional<arcela_core::stream::UniqueFd>> open_existing_file(const std::filesystem::path& path);

}  // namespace arcela::cmd
