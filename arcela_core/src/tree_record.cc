/*
 * Brings an entry's state, from an earlier look or a fresh stat, into one form, and keeps folder
 * scans by exact path text; a later scan of a folder replaces the earlier.
 */
#include "tree_record.h"

#include <cerrno>

namespace fs = std::filesystem;

namespace arcela_core {

Seen Seen::of(const io::EntryLook& entry) {
  if (entry.lstat_error != 0) return Seen{.error = entry.lstat_error};
  if (entry.stat_error != 0) return Seen{.error = entry.stat_error, .link = true};
  return Seen{.link = entry.link, .mode = entry.mode, .look = entry.look};
}

Seen Seen::now(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return of(st, false);
  // Saves errno before lstat can overwrite it. A dangling link ends as ENOENT with link true, a
  // missing path as ENOENT with link false.
  Seen failed{.error = errno};
  struct stat link;
  failed.link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  return failed;
}

void TreeRecord::add(io::FolderScan scan) {
  std::string key = scan.folder.native();
  folders_.insert_or_assign(std::move(key), std::move(scan));
}

const io::FolderScan* TreeRecord::find(const fs::path& path) const {
  auto found = folders_.find(path.native());
  return found == folders_.end() ? nullptr : &found->second;
}

}  // namespace arcela_core
