#include "tree/stats.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <fmt/format.h>

#include "crypto/checksum.h"
#include "tree/file_look.h"
#include "tree/hash_queue.h"
#include "stream/output_file.h"
#include "base/progress.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace arcela_core::stats {

using format::FileList;
using format::FileRow;

namespace {

// A name is stored as text; one that is not UTF-8 could not be found again
// from its text, so it is refused rather than altered.
Status check_text(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return fail(quote(path.native()) + " Is a Non UTF-8 Path");
  return {};
}

Result<std::string> path_text(const fs::path& path) {
  TRY(check_text(path));
  return path.native();
}

// An entry as the walk needs it: what `stat` shows, following links, and on
// a failure whether the entry itself is a link.
struct Seen {
  int error = 0;  // errno of stat
  bool link = false;
  mode_t mode = 0;
  FileLook look;

  // Asks the system: stat, and lstat only when stat failed.
  static Seen now(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return {.mode = st.st_mode, .look = FileLook::of(st)};
    Seen failed{.error = errno};
    struct stat link;
    failed.link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return failed;
  }
};

// A folder being walked, as the system lists it.
struct Frame {
  fs::path folder;
  std::string folder_text;
  std::vector<std::string> names;
  std::size_t next = 0;
  stream::FileId id;
};

bool is_ancestor(const std::vector<Frame>& stack, const FileLook& look) {
  for (const Frame& frame : stack)
    if (frame.id == look.id) return true;
  return false;
}

void print_skipping(const std::string& path, const char* why) { progress::line("   Skipping: {} ({})", path, why); }

// Walks `root`, handing each file and each "Skipping" line to `queue` in walk
// order. Stops at its own first error, or as soon as a file already failed.
// The walk keeps its own stack instead of recursing, so that nesting depth
// is bounded by memory, not by the call stack.
Status walk(const fs::path& root, HashQueue& queue) {
  std::vector<Frame> stack;
  auto enter = [&](const fs::path& folder, const FileLook& look) -> Status {
    auto text = TRY(path_text(folder));
    Frame frame{.folder = folder, .folder_text = std::move(text), .id = look.id};
    auto names = stream::list_folder(folder);
    if (!names) return fail(Error::from_errno(names.error()).about(fmt::format("Map '{}'", folder.native())));
    frame.names = std::move(*names);
    stack.push_back(std::move(frame));
    return {};
  };
  // A failure to look at the root shows when the folder is listed.
  TRY(enter(root, Seen::now(root).look));
  while (!stack.empty() && !queue.failed()) {
    Frame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    std::size_t index = top.next++;
    fs::path path = top.folder / top.names[index];
    Seen seen = Seen::now(path);
    // Only a link whose target is missing or loops is "neither file nor
    // folder"; any other failure (a name too long, no access, a file gone
    // since the listing) would silently drop part of the tree.
    if (seen.error != 0 && !seen.link) return fail(Error::from_errno(seen.error));
    bool known = seen.error == 0;
    if (known && S_ISDIR(seen.mode)) {
      if (is_ancestor(stack, seen.look)) {
        queue.push(WalkStep{.path = path.native(), .skip_reason = "link to a folder that contains it"});
        continue;
      }
      TRY(enter(path, seen.look));
    } else if (known && S_ISREG(seen.mode)) {
      TRY(check_text(path));
      std::size_t folder_length = top.folder_text.size();  // the path's text begins with it
      queue.push(WalkStep{.path = path.native(), .folder_length = folder_length, .seen = seen.look});
    } else {
      queue.push(WalkStep{.path = path.native(), .skip_reason = "not a file or directory"});
    }
  }
  return {};
}

}  // namespace

Result<FileList> get_file_list(const fs::path& root, unsigned threads, progress::Tally* tally) {
  auto queue = TRY(HashQueue::start(threads, tally));
  Status walked = walk(root, *queue);
  queue->finish();
  // Read back in walk order: the lines and the error are those of a walk
  // that hashed each file as it met it, whichever thread hashed it.
  // Steps are dropped as they are read, so that the list and the steps do
  // not both hold the whole tree.
  FileList list;
  list.reserve(queue->steps().size());
  for (auto& steps = queue->steps(); !steps.empty(); steps.pop_front()) {
    WalkStep& step = steps.front();
    if (step.skip_reason) {
      print_skipping(step.path, step.skip_reason);
      continue;
    }
    // Every step up to the first failure has been hashed.
    if (step.error) return fail(std::move(*step.error));
    const std::string& text = step.path;
    list.push_back(make_entry(text.substr(0, step.folder_length), text, step.seen.size, std::move(step.hash)));
  }
  TRY(walked);
  return list;
}

}  // namespace arcela_core::stats
