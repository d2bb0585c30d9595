// One file of a file list (one row of its CSV form, format/csv_format.md) and
// the list itself: what make writes, and what verify and diff compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "system/path.h"

namespace arcela_core::format {

struct FileRow {
  std::string folder;  ///< path text of the folder holding the file, as walked
  std::string file;    ///< path text less the folder and one "/"; the whole path otherwise
  std::uint64_t size = 0;
  std::string hash;    ///< MD5 checksum text

  /// The entry's path: `folder` with backslashes as slashes, joined with
  /// `file` as the platform joins paths. Where the walk joined names with a
  /// backslash, `file` holds the whole path text (holds_whole_path), and that
  /// is the path.
  std::string path_text(system::PathStyle style = system::kNativeStyle) const;
  std::filesystem::path get_path() const { return system::native_path(path_text()); }
  /// Whether `file` is the whole path text as a walk that joins with a
  /// backslash gives it (Windows): it starts with `folder` and a backslash.
  /// (An absolute `file` is its own path on any platform.)
  bool holds_whole_path(system::PathStyle style = system::kNativeStyle) const;
  /// A walk on Windows joins a file to its folder with a backslash, so the
  /// row's file holds the whole path, while an archive, or a list made on
  /// Linux, names the file by its folder and name. Such a row (as
  /// holds_whole_path tells it of Windows, on either platform, or a file
  /// that starts with a folder ending in a backslash) becomes that
  /// folder, in slashes, and the last name: rows of the same file then have
  /// the same parts wherever they were made. Other rows stay as they are.
  void split_whole_path();
  /// Drops the first `n` bytes of `folder` (n at most its length).
  void strip_prefix(std::size_t n);
  /// Puts `prefix` in front of `folder`, with no separator added.
  void prepend_prefix(const std::string& prefix);

  bool operator==(const FileRow&) const = default;
};

using FileList = std::vector<FileRow>;

/// The sum of all sizes.
std::uint64_t get_size(const FileList& list);

/// Applies FileRow::prepend_prefix to every row; an empty prefix changes nothing.
void prepend_prefix(FileList& list, const std::string& prefix);

}  // namespace arcela_core::format
