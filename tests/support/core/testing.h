// Helpers shared by every test: scratch folders, files, and running a
// program with its output captured. Running the built arcela program is in
// program.h, beside the tests that need it.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

/// Flips the bits of the byte at `offset` of `file`.
void flip_byte(const std::filesystem::path& file, std::uint64_t offset);

/// The exit code of `unzip -t` on the archive (0: every entry is sound).
int unzip_test(const std::filesystem::path& zip);

/// The MD5 checksum of a file as the md5sum tool gives it.
std::string md5sum(const std::filesystem::path& file);

/// Path of the source tree.
std::filesystem::path source_dir();
/// The build folder the running test program belongs to (test programs live
/// in its tests folder): the program, the test platform and the tests' own
/// keys are found from there, so that the same test code serves the plain
/// and the sanitized build.
std::filesystem::path build_dir();
/// Whether this test program, and so the program it tests, was built with
/// a sanitizer (address or thread).
bool sanitized_build();

}  // namespace testing_support
