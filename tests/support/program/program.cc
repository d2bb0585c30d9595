/*
 * Locates and runs the program under test, and translates paths and messages between this system
 * and the form that program uses. The path helpers and the runners branch on windows_build(), so a
 * test can be written once for both builds.
 */
#include "program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace testing_support {

std::string arcela_binary() {
  const char* program = std::getenv("ARCELA_PROGRAM");
  // An empty ARCELA_PROGRAM counts as unset.
  if (program != nullptr && *program != '\0') return program;
  return build_dir() / "arcela" / "arcela";
}
std::string test_platform_binary() { return build_dir() / "tests" / "platform" / "arcela_test_platform"; }

bool windows_build() {
  // Read once, at the first call: changing ARCELA_TARGET later in the process has no effect.
  static const bool windows = [] {
    const char* target = std::getenv("ARCELA_TARGET");
    return target != nullptr && std::strcmp(target, "windows") == 0;
  }();
  return windows;
}

bool links_and_unix_names_seen() { return !windows_build(); }

std::string native(const fs::path& path) {
  std::string text = path.string();
  if (!windows_build()) return text;
  for (char& c : text)
    if (c == '/') c = '\\';
  // For the Windows build "/tmp/a" becomes "Z:\tmp\a", while the relative "proj/a" becomes
  // "proj\a" without a drive.
  return path.is_absolute() ? "Z:" + text : text;
}

std::string joined(const std::string& folder, const std::string& name) {
  const char separator = windows_build() ? '\\' : '/';
  if (folder.empty() || folder.back() == separator || folder.back() == '/') return folder + name;
  return folder + separator + name;
}

std::string listed_row(const fs::path& folder, const std::string& name) {
  if (!windows_build()) return folder.string() + "," + name;
  // For "a.txt" in "/tmp/proj" this gives "Z:\tmp\proj,Z:\tmp\proj\a.txt", where the Linux build
  // has "/tmp/proj,a.txt".
  return native(folder) + "," + native(folder / name);
}

namespace {

// A path as native() writes it, back in this system's form.
std::string from_native(std::string text) {
  if (!windows_build()) return text;
  if (text.starts_with("Z:")) text.erase(0, 2);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

fs::path listed_path(const std::string& folder, const std::string& file) {
  std::string dir = from_native(folder), path = from_native(file);
  // A file field that already holds the whole path is returned as it is. The added "/" keeps
  // folder "/tmp/proj" from matching "/tmp/proj2/a.txt".
  if (windows_build() && path.starts_with(dir + "/")) return path;
  return fs::path(dir) / path;
}

std::string os_error(int code) {
  // The Windows build reports its system's errors by the C library's errno
  // values and texts, which for the errors the tests meet read as glibc's.
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

RunResult run_arcela(const std::vector<std::string>& args, const RunOptions& options) {
  RunOptions o = options;
  // try_emplace leaves a caller's entry alone; otherwise nullopt unsets the variable, so the
  // developer's own settings do not leak into the run.
  o.env.try_emplace("ARCELA_HOST", std::nullopt);
  o.env.try_emplace("ARCELA_KEY", std::nullopt);
  if (!windows_build()) return run_program(arcela_binary(), args, o);
  // Under wine a run also waits on the wine server, busy with the runs
  // beside it: the limit ends a hang, it does not time the program.
  o.timeout_seconds *= 3;
  std::vector<std::string> given;
  // Only arguments that begin with "/" are translated; a path inside a longer argument, or a
  // relative one, passes unchanged.
  for (const std::string& a : args) given.push_back(a.starts_with('/') ? native(a) : a);
  return run_program(arcela_binary(), given, o);
}

RunResult run_arcela_unprivileged(const fs::path& dir, const std::vector<std::string>& args,
                                  const std::map<std::string, std::optional<std::string>>& env) {
  // Switching user takes root; any other user is already subject to file permissions, so a normal
  // run serves.
  if (::geteuid() != 0 || windows_build()) return run_arcela(args, {.env = env});
  // Opens only this folder, not its parents or contents, and the change stays after the run.
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Supplementary groups are cleared too, since they could still grant access to files.
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", arcela_binary()};
  all.insert(all.end(), args.begin(), args.end());
  RunOptions options{.env = env};
  options.env.try_emplace("ARCELA_HOST", std::nullopt);
  return run_program("setpriv", all, options);
}

// Skips six line feeds: output of exactly six lines gives an empty string. Shorter output fails
// the test and comes back whole, so the caller's own comparison still runs.
std::string after_banner(const std::string& out) {
  std::size_t pos = 0;
  for (int line = 0; line < 6; ++line) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no banner in:\n" << out;
      return out;
    }
    pos = end + 1;
  }
  return out.substr(pos);
}

}  // namespace testing_support
