// The fingerprint CSV file, written down in csv_format.md beside this file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "stream/file.h"
#include "stream/output_file.h"
#include "tree/stats.h"

namespace arcela_core::io {

/// One CSV line for `entry`, with its LF.
std::string csv_row(const stats::Stats& entry);

/// Writes `list` as fingerprint CSV to `path`, which it replaces once the
/// list is complete; a failed write names it.
Status write_file_list(const std::filesystem::path& path, const stats::FileList& list);
/// The same into `out`, which the caller commits or drops.
Status write_file_list(OutputFile& out, const stats::FileList& list);

/// Reads a fingerprint CSV file. Errors name the record and line:
/// "CSV error: record 3 (line 4): ...".
Result<stats::FileList> read_csv(const std::filesystem::path& path);
/// The same from a file already open, from its current offset on.
Result<stats::FileList> read_csv(FileReader file);
/// The same row by row: `row` gets each entry in file order (and may take
/// its texts); an error it returns ends the reading.
Status read_csv(FileReader file, const std::function<Status(stats::Stats&)>& row);

}  // namespace arcela_core::io
