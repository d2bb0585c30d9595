// One file of a fingerprint (Stats) and the recursive file list of a folder.
// Its CSV form is written down in format/csv_format.md (format/csv.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "tree/file_look.h"
#include "stream/output_file.h"
#include "base/progress.h"

namespace arcela_core::stats {

struct Stats {
  std::string folder;  ///< path text of the folder holding the file, as walked
  std::string file;    ///< path text less the folder and one "/"; the whole path otherwise
  std::uint64_t size = 0;
  std::string hash;    ///< MD5 checksum text

  /// `folder` with backslashes as slashes, joined with `file`.
  std::filesystem::path get_path() const;
  /// Drops the first `n` bytes of `folder` (n at most its length).
  void strip_prefix(std::size_t n);
  /// Puts `prefix` in front of `folder`, with no separator added.
  void prepend_prefix(const std::string& prefix);

  bool operator==(const Stats&) const = default;
};

using FileList = std::vector<Stats>;

/// Every file below `folder`, pre-order, each folder's entries in listing
/// order. Prints "   Skipping: " lines for entries that are neither file nor
/// folder and for folder links that lead back to an ancestor.
/// The files are hashed on `threads` threads (1: all on the calling thread);
/// the result and the printed lines do not depend on the number. Each file
/// read is counted in `tally`, when given.
Result<FileList> get_file_list(const std::filesystem::path& folder, unsigned threads = 1,
                               progress::Tally* tally = nullptr);

/// The sum of all sizes.
std::uint64_t get_size(const FileList& list);

/// Applies Stats::prepend_prefix to every entry; an empty prefix changes nothing.
void prepend_prefix(FileList& list, const std::string& prefix);

}  // namespace arcela_core::stats
