// The fingerprint command through the built program.
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::after_banner;
using testing_support::native;
using testing_support::read_file;
using testing_support::run_arcela;
using testing_support::TempDir;
using testing_support::write_file;

TEST(Fingerprint, WritesCsvAndReportsItsChecksum) {
  TempDir dir;
  write_file(dir / "work/src/a.txt", "hi\n");
  // Windows holds no double quote in a name: there only the comma is quoted.
  const bool windows = testing_support::windows_build();
  write_file(dir / "work/src/sub" / (windows ? "x,y.txt" : "q\"x,y.txt"), "");
  fs::create_directories(dir / "out");
  auto r = run_arcela({"--output-folder", native("../out"), "fingerprint", "src"}, {.cwd = dir / "work"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string csv = read_file(dir / "out/src.csv");
  // Listing order is the file system's: compare rows as a set, the header first.
  EXPECT_TRUE(csv.starts_with("folder,file,size,hash\n")) << csv;
  EXPECT_NE(csv.find("\n" + testing_support::listed_row("./src", "a.txt") + ",3,764efa883dda1e11db47671c4a3bbd9e\n"),
            std::string::npos)
      << csv;
  const std::string quoted = windows ? ".\\src\\sub,\".\\src\\sub\\x,y.txt\"" : "./src/sub,\"q\"\"x,y.txt\"";
  EXPECT_NE(csv.find("\n" + quoted + ",0,d41d8cd98f00b204e9800998ecf8427e\n"), std::string::npos) << csv;
  auto md5 = testing_support::run_program("md5sum", {(dir / "out/src.csv").string()});
  std::string sum = md5.out.substr(0, 32);
  EXPECT_EQ(after_banner(r.out),
            "Collecting file list from '" + native("./src") + "'\n" +
            "Fingerprint created: " + native("../out/src.csv") + " (MD5 checksum: " + sum + ")\n" +
            "Done\n");
}

TEST(Fingerprint, EmptyFolderGivesEmptyCsv) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  auto r = run_arcela({"--output-folder", native(dir.path()), "fingerprint", native(dir / "empty")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "empty.csv"), 0u);
  EXPECT_NE(r.out.find("(MD5 checksum: d41d8cd98f00b204e9800998ecf8427e)\nDone\n"), std::string::npos);
}

TEST(Fingerprint, FailuresWriteNoCsvAndExitOne) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  struct Case { std::string src, error; };
  for (const auto& c : std::vector<Case>{
           {native(dir / "missing"),
            "Error: Map '" + native(dir / "missing") + "': " + testing_support::os_error(ENOENT) + "\n"},
           {native(dir / "file.txt"), "Error: Map '" + native(dir / "file.txt") + "': " + testing_support::os_error(ENOTDIR) + "\n"},
       }) {
    auto r = run_arcela({"--output-folder", native(dir.path()), "fingerprint", c.src});
    EXPECT_EQ(r.exit_code, 1) << c.src;
    EXPECT_EQ(r.err, c.error);
  }
  EXPECT_FALSE(fs::exists(dir / "missing.csv"));
  EXPECT_FALSE(fs::exists(dir / "file.txt.csv"));
}

TEST(Fingerprint, UnreadableFileFailsWithTheOpenError) {
  // A file's mode bits say nothing to Windows, and wine runs as this user.
  if (testing_support::windows_build()) GTEST_SKIP() << "file modes are POSIX";
  TempDir dir;
  write_file(dir / "src/ok.txt", "x");
  write_file(dir / "src/secret.txt", "x");
  fs::permissions(dir / "src/secret.txt", fs::perms::none);
  fs::create_directories(dir / "out");
  fs::permissions(dir / "out", fs::perms::all);
  std::vector<std::string> cmd = {"--output-folder", native(dir / "out"), "fingerprint", native(dir / "src")};
  auto r = testing_support::run_arcela_unprivileged(dir.path(), cmd);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: Checksum of '" + native(dir / "src/secret.txt") +
                       "' failed: Permission denied (os error 13)\n");
  EXPECT_FALSE(fs::exists(dir / "out/src.csv"));
}

// The number of hashing threads changes nothing a user sees: the CSV bytes
// and every line of fingerprint and of diff against the folder.
TEST(Fingerprint, OneAndTwoThreadsGiveTheSameBytesAndLines) {
  TempDir dir;
  for (int i = 0; i < 60; ++i)
    write_file(dir / "src" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)),
               std::string(static_cast<std::size_t>(i) * 4099, static_cast<char>('a' + i % 26)));
  fs::create_symlink("nowhere", dir / "src/d2/dangling");
  std::string csv;
  std::vector<std::string> outputs;
  for (const char* threads : {"1", "2", "5"}) {
    fs::create_directories(dir / threads);
    testing_support::RunOptions options{.env = {{"ARCELA_THREADS", threads}}};
    auto fp = run_arcela({"--output-folder", native(dir / threads), "fingerprint", native(dir / "src")}, options);
    ASSERT_EQ(fp.exit_code, 0) << fp.err;
    auto diff = run_arcela({"diff", native(dir / "1/src.csv"), native(dir / "src")}, options);
    ASSERT_EQ(diff.exit_code, 0) << diff.err;
    // wine does not list a link that leads nowhere (Windows has no such link).
    if (!testing_support::windows_build()) {
      EXPECT_NE(diff.out.find("Skipping: " + native(dir / "src/d2/dangling")), std::string::npos) << diff.out;
    }
    std::string out = after_banner(fp.out) + after_banner(diff.out);
    // The output folder is part of one line; the rest must match exactly.
    std::string folder = native(dir / threads);
    out.replace(out.find(folder), folder.size(), "OUT");
    outputs.push_back(out);
    if (csv.empty()) csv = read_file(dir / "1/src.csv");
    EXPECT_EQ(read_file(dir / threads / "src.csv"), csv) << threads;
  }
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 61);
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
}

}  // namespace
