// The fingerprint CSV file, written down in csv_format.md beside this file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "stream/file.h"
#include "stream/output_file.h"
#include "format/file_row.h"

namespace arcela_core::format {

/// One CSV line for `entry`, with its LF.
std::string csv_row(const FileRow& entry);

/// Writes `list` as fingerprint CSV to `path`, which it replaces once the
/// list is complete; a failed write names it.
Status write_file_list(const std::filesystem::path& path, const FileList& list);
/// The same into `out`, which the caller commits or drops.
Status write_file_list(stream::OutputFile& out, const FileList& list);

/// Reads a fingerprint CSV file. Errors name the record and line:
/// "CSV error: record 3 (line 4): ...".
Result<FileList> read_csv(const std::filesystem::path& path);
/// The same from a file already open, from its current offset on.
Result<FileList> read_csv(stream::FileReader file);
/// The same row by row: `row` gets each entry in file order (and may take
/// its texts); an error it returns ends the reading.
Status read_csv(stream::FileReader file, const std::function<Status(FileRow&)>& row);

}  // namespace arcela_core::format
