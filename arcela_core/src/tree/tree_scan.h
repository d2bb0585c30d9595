// A source folder looked at ahead of the archive walk, on a thread of its
// own: each folder's names, and for each entry what a look at it shows, what a
// link leads to and whether a regular file may be read, folder by folder in the
// order the walk enters them. A large tree costs tens of thousands of system
// calls, and on a virtual machine each costs more than the walk's own work on
// the entry: on a second thread they run beside it, and a run can start the
// scan while it still waits on something else (make, on the platform). The
// walk meets every answer in its own order, so its lines and its first error
// are those of a walk that asks as it goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stream/file_look.h"

namespace arcela_core::tree {

/// Which folders a walk enters, and what it asks of each file.
struct WalkRules {
  /// false: a link to a folder is not entered (the archive's walk). true:
  /// it is, and no folder is entered that is one of those the walk is in,
  /// by identity (the file list's walk), so that the walk ends.
  bool follow_links = false;
  /// Whether a regular file is checked for reading when looked at.
  stream::Check check = stream::Check::read;
  /// Whether a regular file's look must tell which file it is (device and
  /// inode), where that costs more than the rest of the look (Windows).
  bool identify_files = true;

  /// Whether the walk enters the entry `look` shows, found in the folders
  /// `walked` (the root first, the folder holding it last).
  bool enters(const stream::FileLook& look, const std::vector<stream::FileLook>& walked) const;
  /// Whether `look` shows one of the folders `walked`.
  static bool walked_in(const stream::FileLook& look, const std::vector<stream::FileLook>& walked);
};

/// One folder: its names as list_folder gives them, or the listing's errno,
/// and the walk's look at each name (stream::look_at, with the rules'
/// `check`). Where the listing tells the kind, an entry that needs no more
/// is not looked at (stream::FileLook::listed): a regular file when nothing
/// is checked (its opening shows the rest), a folder when links to folders
/// are not followed (no identity is asked of it), and what is neither file,
/// folder nor link.
///
/// With Check::read, where the check opens the file (Windows), each regular
/// file the check opened may be kept open in `held`, at the entry's index,
/// for the archive to read it through (system::HeldFile); `held` is empty
/// where nothing is kept.
struct FolderScan {
  std::filesystem::path folder;
  int list_error = 0;
  std::vector<std::string> names;
  std::vector<stream::FileLook> looks;
  std::vector<system::HeldFile> held;

  static FolderScan of(const std::filesystem::path& folder, const WalkRules& rules = {});
};

class TreeScan {
 public:
  /// Entries looked at but not yet taken, at most (a folder is never split).
  static constexpr std::size_t kAhead = 65536;

  /// Starts on the folder `root`, walked by `rules`. With `threads` of 2 or
  /// more a thread of its own looks ahead, at most `ahead` entries; with 1,
  /// `next` looks when it is asked.
  TreeScan(std::filesystem::path root, unsigned threads, std::size_t ahead = kAhead, WalkRules rules = {});
  ~TreeScan();
  TreeScan(const TreeScan&) = delete;
  TreeScan& operator=(const TreeScan&) = delete;

  /// The folder the walk enters next, `folder`: the root first, then each
  /// folder the rules enter, depth first, each folder's entries in listing
  /// order. A folder asked out of that order is looked at when asked, and
  /// so is every one after it.
  FolderScan next(const std::filesystem::path& folder);
  /// Whether a folder was asked out of order.
  bool astray() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::tree
