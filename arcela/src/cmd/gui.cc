#include "cmd/gui.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "window/entry.h"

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

Result<window::WindowEntry*> load_window() {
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

Result<std::string> open_window(const Arguments& args) {
  window::WindowEntry* run = TRY(load_window());
  Result<std::string> closed;
  run(args, closed);
  return closed;
}

}  // namespace

const Row<GuiArgs> GuiArgs::row = {
    "gui", "Open the GUI", [](Options&, GuiArgs&) {},
    // Also the run without a subcommand, which is the one that says so.
    [](const GuiArgs&, const Arguments& args) -> Result<std::string> {
      if (!args.command) {
        fmt::print("No arguments provided: Starting GUI...\n");
        fmt::print("Try running with --help for more information.\n");
        std::fflush(stdout);
      }
      std::string closed = TRY(open_window(args));
      return "GUI: " + closed;
    },
};

}  // namespace arcela::cmd::gui
