// What one walk of a folder saw: each folder's names and what each entry
// leads to, kept by folder as the walk spelt it. A second walk of the same
// tree (the file list of a deposit, after its archive) reads from the record
// instead of asking the system again, so that both describe the tree as it
// was seen once: a file added between the two is in neither. What the record
// does not hold (the folders behind links the first walk did not enter) is
// asked of the system.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

#include "tree/tree_scan.h"

namespace arcela_core {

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
