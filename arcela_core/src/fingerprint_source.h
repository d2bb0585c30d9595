// Where a fingerprint to be compared comes from: a folder, a fingerprint CSV
// file (io/csv.h) or a legacy fingerprint file. All three give the same list
// of Stats entries.
//
// The legacy fingerprint file (extension "fp", lower case) is UTF-8 text, one
// record per line, LF line ends (a CR right before the LF is dropped, the
// last line needs none):
//
//   % comment: only a "%" as the very first character makes one
//   0 00000000000000000000000000000000 x x 0 proj\ (trailing backslash dropped)
//   1 00000000000000000000000000000000 x x 0 src
//   2 0cc175b9c0f1b6a831c399e269772661 x x 1 a.txt
//
// Empty lines and comments are ignored. A data line is split into fields at
// runs of Unicode white space: level, hash, two unused fields, size, then the
// name (all remaining fields joined with one space). Level and size are
// unsigned decimal numbers with an optional "+"; anything else counts as 0.
// A hash of 32 zeros makes a folder line: its name, without backslashes, is
// stored at position `level` of a 20-entry directory stack that is never
// cleared. Any other line is a file in the folder made of stack positions 0
// to level-1 joined with "/". The example gives folder "proj/src", file
// "a.txt". Lines with fewer than six fields, and levels beyond the stack
// (a folder line at 20 or more, a file line above 20), are printed as
// "Malformed line: <line>" and skipped.
#pragma once

#include <filesystem>

#include "error.h"
#include "stats.h"

namespace arcela_core::stats {

/// The entries of `path`: a folder is walked (get_file_list), a name with
/// the extension "fp" is read as a legacy fingerprint file, a name with the
/// extension "zip" that starts like a ZIP archive as that archive's files
/// (io/zip_reader.h), anything else as CSV (read_csv). Prints "Reading
/// fingerprint from dir: ", "... fingerprint file: ", "... ZIP archive: " or
/// "... CSV file: " and the path. Errors are those of the source.
Result<FileList> read_fingerprint(const std::filesystem::path& path);

/// Parses the legacy fingerprint file at `path`, printing its malformed
/// lines. Errors: the system's open and read errors, and "stream did not
/// contain valid UTF-8"; no partial list is returned.
Result<FileList> _read_fingerprint(const std::filesystem::path& path);

}  // namespace arcela_core::stats
