#include "wine.h"

#include <cstdlib>
#include <set>
#include <system_error>

#include <gtest/gtest.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The prefix tools/windows/wine-arcela makes and runs in.
fs::path shared_prefix() {
  const char* set = std::getenv("WINEPREFIX");
  return set && *set ? fs::path(set) : fs::path("/var/cache/arcela/windows/wine");
}

// What wine only loads, never writes: shared by linking.
bool loaded_only(const fs::path& file) {
  static const std::set<std::string> kinds = {".dll", ".exe", ".drv", ".sys", ".nls"};
  return kinds.contains(file.extension().string());
}

}  // namespace

WinePrefix::WinePrefix() {
  fs::path from = shared_prefix();
  fs::path to = dir_ / "wine";
  if (!fs::exists(from / ".arcela-ready")) {
    ADD_FAILURE() << "no wine prefix at " << from << " (tools/windows/wine-arcela makes it)";
    return;
  }
  std::error_code error;
  fs::create_directory(to, error);
  for (auto it = fs::recursive_directory_iterator(from, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& source = it->path();
    fs::path target = to / source.lexically_relative(from);
    // The server's own key file: the new server writes its own.
    if (source.parent_path() == from && source.filename() == "wineserver") continue;
    if (it->is_symlink()) {
      fs::copy_symlink(source, target, error);
    } else if (it->is_directory()) {
      fs::create_directory(target, error);
    } else if (loaded_only(source)) {
      fs::create_hard_link(source, target, error);
      // Another file system (a /tmp in memory): the slow way.
      if (error == std::errc::cross_device_link) {
        error.clear();
        fs::copy_file(source, target, error);
      }
    } else {
      fs::copy_file(source, target, error);
    }
    if (error) break;
  }
  if (error) {
    ADD_FAILURE() << "cannot copy the wine prefix " << from << " to " << to << ": " << error.message();
    return;
  }
  path_ = to.string();
}

WinePrefix::~WinePrefix() {
  if (path_.empty()) return;
  // Ends the server and every process it serves: the window's, the desktop's.
  run_program("wineserver", {"-k"}, {.env = {{"WINEPREFIX", path_}}, .timeout_seconds = 30});
}

}  // namespace testing_support
