// Helpers shared by the tests: scratch folders, files, and running the built
// program with its output captured.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

/// A fresh folder below the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
/// The whole content of `path`; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// `size` bytes that look random, the same for the same `seed`.
std::string random_text(std::size_t size, unsigned seed);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd;                              ///< empty: the current folder
  std::map<std::string, std::optional<std::string>> env;  ///< set (value) or unset (nullopt)
  std::string input;                                      ///< standard input
  int timeout_seconds = 120;
  /// Asked about the running program every millisecond; once it answers
  /// true, `signal` is sent (0: none). It may also just look.
  std::function<bool(pid_t)> watch;
  int signal = 0;
};

/// A regular file in a folder that a program holds open, named or not.
struct OpenFile {
  std::string target;  ///< as /proc shows it: "<folder>/#<inode> (deleted)" for an unnamed file
  unsigned mode = 0;
  std::uint64_t size = 0;
};
std::vector<OpenFile> open_files_in(pid_t pid, const std::filesystem::path& folder);

/// Whether the program `pid` is writing a file in `folder`: it holds one
/// open there, named or not, that is no longer empty.
bool writing_into(pid_t pid, const std::filesystem::path& folder);

/// Runs `program` with `args`, waits for it and returns what it printed.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

/// Runs the built arcela program. ARCELA_HOST and ARCELA_KEY are unset
/// unless `options` sets them.
RunResult run_arcela(const std::vector<std::string>& args, const RunOptions& options = {});

/// Runs the built arcela program as user nobody when this process is root
/// (root reads everything), after letting others into `dir`; otherwise as
/// this user. ARCELA_HOST is unset.
RunResult run_arcela_unprivileged(const std::filesystem::path& dir, const std::vector<std::string>& args);

/// The standard output of a run without its six banner lines; fails the
/// test when the banner is not there.
std::string after_banner(const std::string& out);

/// Path of the built program and of the source tree.
std::string arcela_binary();
std::filesystem::path source_dir();
/// The build folder the running test program belongs to (test programs live
/// in its tests folder): the program, the test platform and the tests' own
/// keys are found from there, so that the same test code serves the plain
/// and the sanitized build.
std::filesystem::path build_dir();
std::string test_platform_binary();
/// Whether this test program, and so the program it tests, was built with
/// the address sanitizer.
bool sanitized_build();

}  // namespace testing_support
