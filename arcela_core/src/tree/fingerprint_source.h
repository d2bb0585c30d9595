// Where a fingerprint to be compared comes from: a folder, a fingerprint CSV
// file (format/csv_format.md) or a legacy fingerprint file. All three give the same list
// of file rows (format/file_row.h). The legacy fingerprint file (extension "fp") is written
// down in legacy_fingerprint_format.md beside this file.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "tree/stats.h"

namespace arcela_core::stats {

/// The entries of `path`: a folder is walked (get_file_list), a name with
/// the extension "fp" is read as a legacy fingerprint file, a name with the
/// extension "zip" that starts like a ZIP archive as that archive's files
/// (io/zip_reader.h), anything else as CSV (read_csv). Prints "Reading
/// fingerprint from dir: ", "... fingerprint file: ", "... ZIP archive: " or
/// "... CSV file: " and the path. The files a folder's walk reads are
/// hashed on `threads` threads and counted in `tally`, when given. Errors are
/// those of the source.
Result<format::FileList> read_fingerprint(const std::filesystem::path& path, unsigned threads = 1,
                                  progress::Tally* tally = nullptr);

/// Parses the legacy fingerprint file at `path`, printing its malformed
/// lines. Errors: the system's open and read errors, "stream did not
/// contain valid UTF-8", and "the folder paths of the fingerprint file take
/// more than 256 MiB in full" (each file's folder path is written out in its
/// entry); no partial list is returned.
Result<format::FileList> read_legacy_fingerprint(const std::filesystem::path& path);

}  // namespace arcela_core::stats
