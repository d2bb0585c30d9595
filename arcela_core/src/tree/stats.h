// One file of a fingerprint (Stats), the recursive file list of a folder and
// the fingerprint CSV writer. The CSV format is written down in io/csv_format.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "tree/known_hashes.h"
#include "stream/output_file.h"
#include "base/progress.h"
#include "tree/tree_record.h"

namespace arcela_core::stats {

struct Stats {
  std::string folder;  ///< path text of the folder holding the file, as walked
  std::string file;    ///< path text less the folder and one "/"; the whole path otherwise
  std::uint64_t size = 0;
  std::string hash;    ///< MD5 checksum text

  /// The entry for the file at `path` (whose text is `path_text`) found in
  /// `folder`: its size and checksum. Errors: metadata and checksum errors,
  /// and "File '<path>' changed while its checksum was taken".
  static Result<Stats> new_(std::string folder, const std::filesystem::path& path, std::string path_text);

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
/// The files are hashed on thread_count() threads; the result and the
/// printed lines do not depend on the number.
Result<FileList> get_file_list(const std::filesystem::path& folder);
/// The same on `threads` threads (1: all on the calling thread), taking the
/// checksum of a file that `known` holds, as the walk sees it, from there,
/// and the folders' names and the entries' looks that `record` holds from
/// there too, and counting each file read in `tally` when given. Without
/// `enter_folder_links` a link to a folder below `folder` is not entered
/// but skipped with a "   Skipping: <path> (link to a folder)" line, as the
/// archive of a deposit leaves it out: the deposit's file list then names
/// exactly what its archive holds.
Result<FileList> get_file_list(const std::filesystem::path& folder, unsigned threads,
                               const KnownHashes* known = nullptr, const TreeRecord* record = nullptr,
                               progress::Tally* tally = nullptr, bool enter_folder_links = true);

/// Writes `list` as fingerprint CSV to `path`, which it replaces once the
/// list is complete; a failed write names it.
Status write_file_list(const std::filesystem::path& path, const FileList& list);
/// The same into `out`, which the caller commits or drops.
Status write_file_list(OutputFile& out, const FileList& list);

/// The sum of all sizes.
std::uint64_t get_size(const FileList& list);

/// Applies Stats::prepend_prefix to every entry; an empty prefix changes nothing.
void prepend_prefix(FileList& list, const std::string& prefix);

}  // namespace arcela_core::stats
