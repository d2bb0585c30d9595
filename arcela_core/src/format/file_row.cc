#include "format/file_row.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace arcela_core::format {

fs::path FileRow::get_path() const {
  std::string slashed = folder;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return fs::path(slashed) / file;
}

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
