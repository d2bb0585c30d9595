// What one walk of a folder saw: each folder's names and what each entry
// leads to, kept by folder as the walk spelt it. A second walk of the same
// tree (the file list of a deposit, after its archive) reads from the record
// instead of asking the system again, so that both describe the tree as it
// was seen once: a file added between the two is in neither. What the record
// does not hold (the folders behind links the first walk did not enter) is
// asked of the system.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "io/tree_scan.h"
#include "known_hashes.h"

namespace arcela_core {

/// An entry as `stat` shows it, following links.
struct Seen {
  int error = 0;      ///< errno of stat; 0 when it succeeded
  bool link = false;  ///< when stat failed: the entry itself is a symbolic link
  mode_t mode = 0;
  FileLook look;

  static Seen of(const struct stat& st, bool link) { return {0, link, st.st_mode, FileLook::of(st)}; }
  /// What the archive walk's look at an entry says.
  static Seen of(const io::EntryLook& entry);
  /// Asks the system: stat, and lstat only when stat failed.
  static Seen now(const std::filesystem::path& path);
};

class TreeRecord {
 public:
  /// A folder the walk went through, its entries looked at.
  void add(io::FolderScan scan);
  /// The folder at `path`, or nullptr when the record does not hold it.
  const io::FolderScan* find(const std::filesystem::path& path) const;

 private:
  std::unordered_map<std::string, io::FolderScan> folders_;
};

}  // namespace arcela_core
