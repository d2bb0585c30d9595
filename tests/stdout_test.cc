// Standard output through a pipe, as a CI job or `tee` reads it: every line
// must arrive while the program is still running, not in one piece at exit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The program is busy at a known point: diff takes the checksum of its new
// fingerprint, a folder holding a 1 GiB file, which takes seconds (a named
// pipe, which would hold it still, is no input it takes). By then it has
// printed the banner and its reading lines, which must already be readable
// from its standard output while it is still at work.
TEST(Stdout, EveryLineReachesAPipeBeforeTheProgramGoesOn) {
  TempDir dir;
  const std::string csv = "folder,file,size,hash\nsrc,a.txt,1,0cc175b9c0f1b6a831c399e269772661\n";
  write_file(dir / "old.csv", csv);
  fs::path folder = dir / "new";
  fs::create_directories(folder);
  {
    std::ofstream(folder / "big.bin").close();
  }
  fs::resize_file(folder / "big.bin", std::uintmax_t{1} << 30);  // sparse: no time to write

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::string binary = arcela_binary();
  const std::string old_csv = native(dir / "old.csv"), new_folder = native(folder);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(binary.c_str(), binary.c_str(), "diff", old_csv.c_str(), new_folder.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);

  // Read until the line printed just before the long step has come, or 60 s
  // have passed.
  const std::string busy_line = "Reading fingerprint from dir: " + native(folder) + "\n";
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(busy_line) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p = {out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program had ended before its lines were read";
  std::string lines = after_banner(seen);
  EXPECT_TRUE(lines.starts_with("Reading fingerprint from CSV file: " + native(dir / "old.csv") + "\n")) << seen;
  EXPECT_TRUE(lines.ends_with(busy_line)) << seen;

  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("Fingerprints vergeleken:"), std::string::npos) << seen;
}

}  // namespace
