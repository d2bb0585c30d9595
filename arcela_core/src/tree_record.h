// What one walk of a folder saw: each folder's names and what each entry
// leads to, by path as the walk spelt it. A second walk of the same tree
// (the file list of a deposit, after its archive) reads from the record
// instead of asking the system again, so that both describe the tree as it
// was seen once: a file added between the two is in neither. What the record
// does not hold (the folders behind links the first walk did not enter) is
// asked of the system.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "known_hashes.h"

namespace arcela_core {

/// An entry as `stat` shows it, following links.
struct Seen {
  int error = 0;      ///< errno of stat; 0 when it succeeded
  bool link = false;  ///< when stat failed: the entry itself is a symbolic link
  mode_t mode = 0;
  FileLook look;

  static Seen of(const struct stat& st, bool link) { return {0, link, st.st_mode, FileLook::of(st)}; }
  /// Asks the system: stat, and lstat only when stat failed.
  static Seen now(const std::filesystem::path& path);
};

class TreeRecord {
 public:
  void add_folder(const std::string& path, const std::vector<std::string>& names) { folders_[path] = names; }
  void add_entry(const std::string& path, const Seen& seen) { entries_[path] = seen; }

  /// The names in `folder`, as list_folder gives them.
  std::expected<std::vector<std::string>, int> list(const std::filesystem::path& folder) const;
  Seen look(const std::filesystem::path& path) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> folders_;
  std::unordered_map<std::string, Seen> entries_;
};

}  // namespace arcela_core
