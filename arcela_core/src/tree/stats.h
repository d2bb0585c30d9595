// The recursive file list of a folder.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "base/progress.h"
#include "format/file_row.h"

namespace arcela_core::tree {

/// Every file below `folder`, pre-order, each folder's entries in listing
/// order. Prints "   Skipping: " lines for entries that are neither file nor
/// folder and for folder links that lead back to an ancestor.
/// The files are hashed on `threads` threads (1: all on the calling thread);
/// the result and the printed lines do not depend on the number. Each file
/// read is counted in `tally`, when given.
Result<format::FileList> get_file_list(const std::filesystem::path& folder, unsigned threads = 1,
                               progress::Tally* tally = nullptr);

}  // namespace arcela_core::tree
