#include "tree/tree_scan.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "stream/file.h"

namespace fs = std::filesystem;

namespace arcela_core::tree {

EntryLook EntryLook::of(const fs::path& path) {
  EntryLook entry;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    entry.lstat_error = errno;
    return entry;
  }
  entry.link = S_ISLNK(st.st_mode);
  if (entry.link && ::stat(path.c_str(), &st) != 0) {
    entry.stat_error = errno;
    return entry;
  }
  entry.mode = st.st_mode;
  entry.look = FileLook::of(st);
  // The permission check opening the file would make, without opening it:
  // the files are opened when the archive is written.
  if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) entry.access_error = errno;
  return entry;
}

FolderScan FolderScan::of(const fs::path& folder) {
  FolderScan scan{.folder = folder};
  auto names = stream::list_folder(folder);
  if (!names) {
    scan.list_error = names.error();
    return scan;
  }
  scan.names = std::move(*names);
  scan.looks.reserve(scan.names.size());
  for (const std::string& name : scan.names) scan.looks.push_back(EntryLook::of(folder / name));
  return scan;
}

struct TreeScan::State {
  fs::path root;
  std::size_t ahead = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FolderScan> ready;  // in the walk's order
  std::size_t entries_ready = 0;
  bool finished = false;  // every folder is in `ready` or was taken
  bool stopping = false;
  bool astray = false;    // the walk left the order: it looks itself
  std::thread thread;

  // Hands `scan` over once there is room; false when the scan is to stop.
  bool hand_over(FolderScan scan) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || entries_ready < ahead; });
    if (stopping) return false;
    entries_ready += scan.names.size() + 1;
    ready.push_back(std::move(scan));
    changed.notify_all();
    return true;
  }

  // Depth first, as the walk goes: a folder, then the folders its entries
  // are, each with all that lies below it before the next.
  void work() {
    struct Level {
      std::vector<fs::path> folders;
      std::size_t next = 0;
    };
    std::vector<Level> stack;
    auto scan = [&](const fs::path& folder) {
      FolderScan scanned = FolderScan::of(folder);
      Level level;
      for (std::size_t i = 0; i < scanned.names.size(); ++i)
        if (scanned.looks[i].entered()) level.folders.push_back(folder / scanned.names[i]);
      stack.push_back(std::move(level));
      return hand_over(std::move(scanned));
    };
    bool going = scan(root);
    while (going && !stack.empty()) {
      Level& top = stack.back();
      if (top.next == top.folders.size()) {
        stack.pop_back();
        continue;
      }
      fs::path folder = std::move(top.folders[top.next++]);
      going = scan(folder);
    }
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  }
};

TreeScan::TreeScan(fs::path root, unsigned threads, std::size_t ahead) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.root = std::move(root);
  s.ahead = ahead;
  if (threads < 2) return;
  try {
    s.thread = std::thread([&s] { s.work(); });
  } catch (const std::system_error&) {
    // No second thread: each folder is looked at when it is asked.
  }
}

TreeScan::~TreeScan() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  s.thread.join();
}

FolderScan TreeScan::next(const fs::path& folder) {
  State& s = *state_;
  if (!s.thread.joinable()) return FolderScan::of(folder);
  std::unique_lock lock(s.mutex);
  if (!s.astray) {
    s.changed.wait(lock, [&] { return !s.ready.empty() || s.finished; });
    if (!s.ready.empty() && s.ready.front().folder.native() == folder.native()) {
      FolderScan scan = std::move(s.ready.front());
      s.ready.pop_front();
      s.entries_ready -= scan.names.size() + 1;
      s.changed.notify_all();
      return scan;
    }
    // Not the folder the scan came to: from here on the walk looks itself.
    s.astray = true;
    s.stopping = true;
    s.changed.notify_all();
  }
  lock.unlock();
  return FolderScan::of(folder);
}

bool TreeScan::astray() const {
  std::lock_guard lock(state_->mutex);
  return state_->astray;
}

}  // namespace arcela_core::tree

