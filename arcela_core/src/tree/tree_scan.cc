#include "tree/tree_scan.h"

#include <algorithm>
#include <optional>
#include <atomic>
#include <system_error>
#include <thread>

#include "stream/file.h"
#include "stream/ring.h"
#include "system/path.h"

namespace fs = std::filesystem;

namespace arcela_core::tree {

namespace {

// The look the listing alone gives, when it is all the walk needs.
std::optional<stream::FileLook> listed_look(const system::Listed& listed, const WalkRules& rules) {
  if (!listed.known) return std::nullopt;
  stream::FileLook look;
  look.listed = true;
  switch (listed.kind) {
    case system::Kind::file:
      if (rules.check != stream::Check::none) return std::nullopt;
      look.kind = stream::FileLook::Kind::file;
      return look;
    case system::Kind::folder:
      if (rules.follow_links) return std::nullopt;
      look.kind = stream::FileLook::Kind::folder;
      return look;
    case system::Kind::link: return std::nullopt;
    default: return look;  // a device, FIFO or socket: passed over
  }
}

}  // namespace

FolderScan FolderScan::of(const fs::path& folder, const WalkRules& rules) {
  FolderScan scan{.folder = folder};
  std::vector<system::Listed> listed;
  auto names = stream::list_folder(folder, &listed);
  if (!names) {
    scan.list_error = names.error();
    return scan;
  }
  scan.names = std::move(*names);
  scan.looks.reserve(scan.names.size());
  for (std::size_t i = 0; i < scan.names.size(); ++i) {
    const fs::path path = folder / system::native_path(scan.names[i]);
    if (auto look = listed_look(listed[i], rules)) {
      scan.looks.push_back(*look);
    } else if (listed[i].known && listed[i].kind == system::Kind::file) {
      system::HeldFile held;
      scan.looks.push_back(stream::look_at_listed_file(path, rules.check, rules.identify_files, &held));
      if (held.held()) {
        scan.held.resize(scan.names.size());
        scan.held[i] = std::move(held);
      }
    } else {
      scan.looks.push_back(stream::look_at(path, rules.check));
    }
  }
  return scan;
}

bool WalkRules::walked_in(const stream::FileLook& look, const std::vector<stream::FileLook>& walked) {
  return std::ranges::any_of(walked, [&](const stream::FileLook& folder) { return folder.same_file(look); });
}

bool WalkRules::enters(const stream::FileLook& look, const std::vector<stream::FileLook>& walked) const {
  if (!look.is_folder()) return false;
  return follow_links ? !walked_in(look, walked) : !look.link;
}

struct TreeScan::State {
  State(fs::path r, std::size_t ahead, WalkRules w) : root(std::move(r)), rules(w), ready(ahead) {}

  fs::path root;
  WalkRules rules;
  stream::ItemRing<FolderScan> ready;  // in the walk's order, weighed by entries
  std::atomic<bool> astray = false;    // the walk left the order: it looks itself
  std::thread thread;

  // Depth first, as the walk goes: a folder, then the folders its entries
  // are, each with all that lies below it before the next.
  void work() {
    struct Level {
      std::vector<std::pair<fs::path, stream::FileLook>> folders;
      std::size_t next = 0;
    };
    std::vector<Level> stack;
    std::vector<stream::FileLook> walked;  // per level, the folder it lists
    auto scan = [&](const fs::path& folder, const stream::FileLook& look) {
      FolderScan scanned = FolderScan::of(folder, rules);
      walked.push_back(look);
      Level level;
      for (std::size_t i = 0; i < scanned.names.size(); ++i)
        if (rules.enters(scanned.looks[i], walked))
          level.folders.emplace_back(folder / system::native_path(scanned.names[i]), scanned.looks[i]);
      stack.push_back(std::move(level));
      std::size_t weight = scanned.names.size() + 1;
      return ready.push(std::move(scanned), weight);
    };
    bool going = scan(root, stream::look_at(root));
    while (going && !stack.empty()) {
      Level& top = stack.back();
      if (top.next == top.folders.size()) {
        stack.pop_back();
        walked.pop_back();
        continue;
      }
      auto [folder, look] = std::move(top.folders[top.next++]);
      going = scan(folder, look);
    }
    ready.close();
  }
};

TreeScan::TreeScan(fs::path root, unsigned threads, std::size_t ahead, WalkRules rules)
    : state_(std::make_unique<State>(std::move(root), ahead, rules)) {
  State& s = *state_;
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
  s.ready.stop();
  s.thread.join();
}

FolderScan TreeScan::next(const fs::path& folder) {
  State& s = *state_;
  if (!s.thread.joinable() || s.astray) return FolderScan::of(folder, s.rules);
  std::optional<FolderScan> scan = s.ready.pop();
  if (scan && scan->folder.native() == folder.native()) return std::move(*scan);
  // Not the folder the scan came to: from here on the walk looks itself.
  s.astray = true;
  s.ready.stop();
  return FolderScan::of(folder, s.rules);
}

bool TreeScan::astray() const { return state_->astray; }

}  // namespace arcela_core::tree
