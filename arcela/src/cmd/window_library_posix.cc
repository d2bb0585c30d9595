#include "cmd/window_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace arcela::cmd::gui {

namespace {

namespace fs = std::filesystem;

// The window library beside the program (a build folder), then in the
// library folder of the installation the program runs from. Only these two:
// never the current folder or a search path.
std::vector<fs::path> library_places() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  fs::path folder = program.parent_path();
  return {folder / window::kWindowLibrary, (folder / ARCELA_WINDOW_LIBRARY_FROM_BIN).lexically_normal()};
}

}  // namespace

arcela_core::Result<window::WindowEntry*> load_window() {
  std::vector<std::string> tried;
  for (const fs::path& place : library_places()) {
    // Loaded for the rest of the run: the window's libraries keep state until exit.
    void* library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      tried.push_back(why ? why : place.string());
      continue;
    }
    if (void* entry = dlsym(library, window::kWindowEntry)) return reinterpret_cast<window::WindowEntry*>(entry);
    tried.push_back(place.string() + ": no " + window::kWindowEntry);
  }
  return arcela_core::fail(arcela_core::Error("The window is not installed: install the package arcela-gui", tried));
}

}  // namespace arcela::cmd::gui
