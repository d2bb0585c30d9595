#include "tree/stats.h"

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "system/path.h"
#include "base/progress.h"
#include "base/text.h"
#include "stream/file.h"
#include "stream/file_look.h"
#include "tree/hash_queue.h"
#include "tree/tree_scan.h"

namespace fs = std::filesystem;

namespace arcela_core::tree {

using format::FileList;
using stream::FileLook;

namespace {

// Links to folders are entered, unless they lead back up; a file's
// permission shows when it is opened to be hashed.
constexpr WalkRules kRules{.follow_links = true, .check = stream::Check::none};

// A name is stored as text; one that is not UTF-8 could not be found again
// from its text, so it is refused rather than altered.
Status check_text(const fs::path& path) {
  std::string text = system::path_text(path);
  if (!is_valid_utf8(text)) return fail(quote(text) + " Is a Non UTF-8 Path");
  return {};
}

// A folder being walked, as the scan lists it.
struct Frame {
  std::string folder_text;
  FolderScan scan;
  std::size_t next = 0;
};

// The steps of the walk, taken back in walk order from the hashers: each
// "Skipping" line printed, each file entered into the list.
class Collector {
 public:
  explicit Collector(HashQueue& queue) : queue_(queue) {}

  // Hands `step` over, once the steps taken back made room.
  Status push(WalkStep step) {
    while (queue_.full()) {
      std::optional<WalkStep> done = queue_.take();
      if (!done) break;
      TRY(take_back(*done));
    }
    queue_.push(std::move(step));
    return {};
  }

  // Takes back every step that is left.
  Status drain() {
    queue_.close();
    while (std::optional<WalkStep> done = queue_.take()) TRY(take_back(*done));
    return {};
  }

  bool stopped() const { return failed_ || queue_.failed(); }
  bool failed() const { return failed_; }
  FileList& list() { return list_; }

 private:
  Status take_back(WalkStep& step) {
    if (step.skip_reason) {
      progress::line("   Skipping: {} ({})", step.path, step.skip_reason);
      return {};
    }
    // Every step up to the first failure has been hashed.
    if (step.error) {
      failed_ = true;
      return fail(std::move(*step.error));
    }
    const std::string& text = step.path;
    list_.push_back(make_entry(text.substr(0, step.folder_length), text, step.seen.size, std::move(step.hash)));
    return {};
  }

  HashQueue& queue_;
  FileList list_;
  bool failed_ = false;
};

// Walks `root`, handing each file and each "Skipping" line to `out` in walk
// order. Stops at its own first error, or as soon as a file already failed.
// The walk keeps its own stack instead of recursing, so that nesting depth
// is bounded by memory, not by the call stack.
Status walk(const fs::path& root, TreeScan& scan, Collector& out) {
  std::vector<Frame> stack;
  std::vector<FileLook> walked;  // per frame, the folder it lists
  auto enter = [&](const fs::path& folder, const FileLook& look) -> Status {
    TRY(check_text(folder));
    FolderScan scanned = scan.next(folder);
    if (scanned.list_error != 0)
      return fail(Error::from_errno(scanned.list_error).about(fmt::format("Map '{}'", system::path_text(folder))));
    stack.push_back(Frame{.folder_text = system::path_text(folder), .scan = std::move(scanned)});
    walked.push_back(look);
    return {};
  };
  // A failure to look at the root shows when the folder is listed.
  TRY(enter(root, stream::look_at(root)));
  while (!stack.empty() && !out.stopped()) {
    Frame& top = stack.back();
    if (top.next == top.scan.names.size()) {
      stack.pop_back();
      walked.pop_back();
      continue;
    }
    std::size_t index = top.next++;
    fs::path path = top.scan.folder / system::native_path(top.scan.names[index]);
    const FileLook seen = top.scan.looks[index];  // a copy: entering a folder moves the stack
    // Only a link whose target is missing or loops is "neither file nor
    // folder"; any other failure (a name too long, no access, a file gone
    // since the listing) would silently drop part of the tree.
    if (!seen.ok() && !seen.link) return fail(Error::from_errno(seen.error));
    if (seen.is_folder()) {
      if (WalkRules::walked_in(seen, walked)) {
        TRY(out.push(WalkStep{.path = system::path_text(path), .skip_reason = "link to a folder that contains it"}));
        continue;
      }
      TRY(enter(path, seen));
    } else if (seen.is_file()) {
      TRY(check_text(path));
      std::size_t folder_length = top.folder_text.size();  // the path's text begins with it
      TRY(out.push(WalkStep{.path = system::path_text(path), .folder_length = folder_length, .seen = seen}));
    } else {
      TRY(out.push(WalkStep{.path = system::path_text(path), .skip_reason = "not a file or directory"}));
    }
  }
  return {};
}

}  // namespace

Result<FileList> get_file_list(const fs::path& root, unsigned threads, progress::Tally* tally) {
  auto queue = TRY(HashQueue::start(threads, tally));
  Collector out(*queue);
  Status walked;
  {
    TreeScan scan(root, threads, TreeScan::kAhead, kRules);
    walked = walk(root, scan, out);
  }
  // A file that failed before the walk's own error is the error of a walk
  // that hashed each file as it met it; the lines before it are printed.
  if (out.failed()) return fail(std::move(walked.error()));
  TRY(out.drain());
  TRY(walked);
  return std::move(out.list());
}

}  // namespace arcela_core::tree
