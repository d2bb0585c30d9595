/*
 * Keeps folder scans in a map keyed by the exact path text, so another spelling of a folder is not
 * found.
 */
#include "tree/tree_record.h"

namespace fs = std::filesystem;

namespace arcela_core {

void TreeRecord::add(io::FolderScan scan) {
  // Copied before scan is moved from.
  std::string key = scan.folder.native();
  folders_.insert_or_assign(std::move(key), std::move(scan));
}

const io::FolderScan* TreeRecord::find(const fs::path& path) const {
  auto found = folders_.find(path.native());
  return found == folders_.end() ? nullptr : &found->second;
}

}  // namespace arcela_core
