/*
 * Turns a row's folder and file into one path, and edits the folder part. Joining and splitting
 * both rely on holds_whole_path to tell a file that already repeats its folder.
 */
#include "format/file_row.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace arcela_core::format {

bool FileRow::holds_whole_path(system::PathStyle style) const {
  // The byte after the prefix must be a backslash: folder "proj" matches "proj\a.txt" but not
  // "project\a.txt".
  return style == system::PathStyle::windows && !folder.empty() && file.size() > folder.size() &&
         file.starts_with(folder) && file[folder.size()] == '\\';
}

std::string FileRow::path_text(system::PathStyle style) const {
  if (system::is_absolute(file, style) || holds_whole_path(style)) return file;
  std::string slashed = folder;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return system::join(slashed, file, style);
}

void FileRow::split_whole_path() {
  // A top folder given with a trailing backslash ("proj\\") is the start of
  // its files' whole paths as it stands.
  bool whole = holds_whole_path(system::PathStyle::windows) ||
               (folder.ends_with('\\') && file.size() > folder.size() && file.starts_with(folder));
  if (!whole) return;
  // Always finds a separator, as either test above proves a backslash in file. "proj\sub\a.txt"
  // becomes folder "proj/sub" and file "a.txt".
  std::size_t last = file.find_last_of("/\\");
  folder.assign(file, 0, last);
  for (char& c : folder)
    if (c == '\\') c = '/';
  file.erase(0, last + 1);
}

// A larger n empties folder; file is untouched, so a whole path held there keeps its prefix.
void FileRow::strip_prefix(std::size_t n) { folder.erase(0, std::min(n, folder.size())); }

void FileRow::prepend_prefix(const std::string& prefix) { folder.insert(0, prefix); }

std::uint64_t get_size(const FileList& list) {
  std::uint64_t total = 0;
  for (const FileRow& row : list) total += row.size;
  return total;
}

void prepend_prefix(FileList& list, const std::string& prefix) {
  if (prefix.empty()) return;
  for (FileRow& row : list) row.prepend_prefix(prefix);
}

}  // namespace arcela_core::format
