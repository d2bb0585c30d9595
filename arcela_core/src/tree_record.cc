#include "tree_record.h"

#include <cerrno>

#include "file.h"

namespace fs = std::filesystem;

namespace arcela_core {

Seen Seen::now(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return of(st, false);
  Seen failed{.error = errno};
  struct stat link;
  failed.link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  return failed;
}

std::expected<std::vector<std::string>, int> TreeRecord::list(const fs::path& folder) const {
  auto found = folders_.find(folder.native());
  if (found == folders_.end()) return list_folder(folder);
  return found->second;
}

Seen TreeRecord::look(const fs::path& path) const {
  auto found = entries_.find(path.native());
  return found == entries_.end() ? Seen::now(path) : found->second;
}

}  // namespace arcela_core
