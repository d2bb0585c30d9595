// The fingerprint CSV file, written down in arcela_core/src/io/csv_format.md.
#pragma once

#include <filesystem>
#include <string>

#include "error.h"
#include "stats.h"

namespace arcela_core::io {

/// One CSV line for `entry`, with its LF.
std::string csv_row(const stats::Stats& entry);

/// Reads a fingerprint CSV file. Errors name the record and line:
/// "CSV error: record 3 (line 4): ...".
Result<stats::FileList> read_csv(const std::filesystem::path& path);

}  // namespace arcela_core::io
