// The fingerprint CSV file.
//
//   folder,file,size,hash          header, written with the first row only
//   src,a.txt,12,0cc175b9...       one row per entry, in list order
//
// UTF-8, no byte-order mark, every line ending in LF. A field is quoted only
// when it holds a comma, a quotation mark, CR or LF; inside quotes a
// quotation mark is doubled. An empty list gives an empty file. Readers match
// columns by header name (any order, other columns ignored) and accept LF or
// CRLF line ends.
#pragma once

#include <filesystem>
#include <string>

#include "error.h"
#include "file.h"
#include "stats.h"

namespace arcela_core::io {

/// One CSV line for `entry`, with its LF.
std::string csv_row(const stats::Stats& entry);

/// Reads a fingerprint CSV file. Errors name the record and line:
/// "CSV error: record 3 (line 4): ...".
Result<stats::FileList> read_csv(const std::filesystem::path& path);
/// The same from a file already open, from its current offset on.
Result<stats::FileList> read_csv(FileReader file);

}  // namespace arcela_core::io
