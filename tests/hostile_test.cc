// Hostile inputs through the built program: odd names, huge CSV files, deep
// and cyclic trees, and legacy files beyond the directory stack. Each ends
// in bounded time and memory with a result or a clear error, never a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "deposit.h"
#include "keys.h"
#include "platform.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::after_banner;
using testing_support::run_program;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TestPlatform;
using testing_support::write_file;

struct Measured {
  RunResult run;
  long peak_kib = 0;  // maximum resident set size
};

// Runs arcela in `cwd` under /usr/bin/time for its peak memory.
Measured run_measured(const fs::path& cwd, const std::vector<std::string>& args,
                      std::map<std::string, std::optional<std::string>> env = {}) {
  std::vector<std::string> all = {"-f", "%M", "-o", (cwd / "peak.txt").string(), testing_support::arcela_binary()};
  all.insert(all.end(), args.begin(), args.end());
  env.emplace("ARCELA_HOST", std::nullopt);
  Measured m;
  m.run = run_program("/usr/bin/time", all, {.cwd = cwd, .env = env});
  std::ifstream(cwd / "peak.txt") >> m.peak_kib;
  return m;
}

// The unchanged line of a text report of `count` files.
std::string all_unchanged(int count) {
  return "Ongewijzigde bestanden: " + std::to_string(count) + " (100.00%)\nToegevoegd: 0 (0.00%)\n";
}

TEST(Hostile, ControlCharactersInNamesSurviveTheCsv) {
  TempDir dir;
  const std::vector<std::string> names = {"bell\x07", "esc\x1b[31mred", "tab\there", "new\nline",
                                          "cr\rhere", "quote\"comma,", "del\x7f", " lead and trail "};
  for (const auto& name : names) write_file(dir / "src" / name, name);
  auto made = run_measured(dir.path(), {"--output-folder", dir.path().string(), "fingerprint", "src"});
  ASSERT_EQ(made.run.exit_code, 0) << made.run.err;
  auto compared = run_measured(dir.path(), {"diff", "src.csv", "src"});
  ASSERT_EQ(compared.run.exit_code, 0) << compared.run.err;
  EXPECT_NE(compared.run.out.find(all_unchanged(static_cast<int>(names.size()))), std::string::npos)
      << compared.run.out;
}

TEST(Hostile, CsvWithAMillionColumns) {
  TempDir dir;
  {
    std::ofstream csv(dir / "wide.csv", std::ios::binary);
    csv << "folder,file,size,hash";
    for (int i = 0; i < 1000000; ++i) csv << ",c";
    csv << "\nsrc,a.txt,1,0cc175b9c0f1b6a831c399e269772661";
    for (int i = 0; i < 1000000; ++i) csv << ",x";
    csv << "\n";
  }
  auto m = run_measured(dir.path(), {"diff", "wide.csv", "wide.csv"});
  ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
  EXPECT_NE(m.run.out.find(all_unchanged(1)), std::string::npos) << m.run.out;
  EXPECT_LT(m.peak_kib, 1024 * 1024) << "peak KiB";
  // A row narrower than the header is an error that names it.
  write_file(dir / "narrow.csv", "folder,file,size,hash" + std::string(2000000, ',') + "\nsrc,a,1,h\n");
  auto narrow = run_measured(dir.path(), {"diff", "narrow.csv", "wide.csv"});
  EXPECT_EQ(narrow.run.exit_code, 1);
  EXPECT_EQ(narrow.run.err,
            "Error: CSV error: record 1 (line 2): found record with 4 fields, but the header has 2000004 fields\n");
}

TEST(Hostile, CsvWithA100MegabyteField) {
  TempDir dir;
  {
    std::ofstream csv(dir / "long.csv", std::ios::binary);
    csv << "folder,file,size,hash\nsrc,\"" << std::string(100 << 20, 'n') << "\",1,h\nsrc,b,2,g\n";
  }
  auto m = run_measured(dir.path(), {"diff", "long.csv", "long.csv"});
  ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
  EXPECT_NE(m.run.out.find(all_unchanged(2)), std::string::npos);
  // Both sides hold the name; a few copies more would still be bounded.
  EXPECT_LT(m.peak_kib, 1536 * 1024) << "peak KiB";
}

// mkdirat/openat step by step: the whole path is far beyond PATH_MAX.
void make_deep_chain(const fs::path& root, int levels) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

// Enough levels that a path through them passes PATH_MAX (4,096 bytes, two
// a level), where the walk stops with the system's error. Deeper only costs
// time: making and removing a folder takes milliseconds on a busy disk.
constexpr int kBeyondPathMax = 2100;

TEST(Hostile, FoldersNestedBeyondPathMax) {
  TempDir dir;
  write_file(dir / "src/top.txt", "t");
  make_deep_chain(dir / "src", kBeyondPathMax);
  auto m = run_measured(dir.path(), {"--output-folder", dir.path().string(), "fingerprint", "src"});
  // GNU rm walks with openat, so it removes what fs::remove_all cannot.
  run_program("rm", {"-rf", (dir / "src").string()});
  EXPECT_EQ(m.run.exit_code, 1) << m.run.out.substr(0, 500);
  EXPECT_EQ(m.run.err, "Error: File name too long (os error 36)\n");
  EXPECT_FALSE(fs::exists(dir / "src.csv"));
  EXPECT_LT(m.peak_kib, 512 * 1024) << "peak KiB";
}

// Folder links back up, across and onto themselves, and two file links
// that lead to each other.
void write_link_cycles(const fs::path& src) {
  write_file(src / "x/a.txt", "a");
  write_file(src / "y/b.txt", "b");
  fs::create_directory_symlink("..", src / "x/up");
  fs::create_directory_symlink("../y", src / "x/to-y");
  fs::create_directory_symlink("../x", src / "y/to-x");
  fs::create_directory_symlink(".", src / "self");
  fs::create_symlink("loop-b", src / "loop-a");
  fs::create_symlink("loop-a", src / "loop-b");
}

TEST(Hostile, LinkCyclesAreWalkedOnce) {
  TempDir dir;
  write_link_cycles(dir / "src");
  auto m = run_measured(dir.path(), {"--output-folder", dir.path().string(), "fingerprint", "src"});
  ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
  std::string out = after_banner(m.run.out);
  EXPECT_NE(out.find("   Skipping: ./src/self (link to a folder that contains it)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   Skipping: ./src/loop-a (not a file or directory)\n"), std::string::npos) << out;
  // Each file is reached through a bounded number of link paths.
  std::string csv = testing_support::read_file(dir / "src.csv");
  EXPECT_LT(std::count(csv.begin(), csv.end(), '\n'), 10) << csv;
}

// make walks the tree twice: the archive's walk names folder links without
// entering them, and the file list's walk skips them, so that both hold the
// same two files.
TEST(Hostile, LinkCyclesAndDeepNestingThroughMake) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  write_link_cycles(dir / "src");
  std::vector<std::string> make = {platform.base_url(), "--output-folder", dir.path().string(), "make", "42", "src"};
  auto m = run_measured(dir.path(), make, platform.client_env());
  ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
  std::string out = after_banner(m.run.out);
  for (const char* line : {"   Adding directory: src/self\n", "   Adding directory: src/x/up\n",
                           "   Skipping: src/self (link to a folder)\n", "   Skipping: src/x/up (link to a folder)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  auto listing = run_program("unzip", {"-Z1", (dir / "src.zip").string()});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  std::vector<std::string> entries;
  for (std::size_t at = 0, end; (end = listing.out.find('\n', at)) != std::string::npos; at = end + 1)
    entries.push_back(listing.out.substr(at, end - at));
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"src/x/a.txt", "src/y/b.txt"}));
  std::string csv = testing_support::read_file(dir / "src.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;

  // Folders nested beyond PATH_MAX: the archive's walk ends with the
  // system's error once the path is too long, before anything is encrypted.
  fs::remove(dir / "src.json");
  write_file(dir / "deep/top.txt", "t");
  make_deep_chain(dir / "deep", kBeyondPathMax);
  make.back() = "deep";
  m = run_measured(dir.path(), make, platform.client_env());
  run_program("rm", {"-rf", (dir / "deep").string()});
  EXPECT_EQ(m.run.exit_code, 1) << m.run.out.substr(0, 500);
  EXPECT_TRUE(m.run.err.starts_with("Error: IO error for operation on deep/")) << m.run.err.substr(0, 200);
  EXPECT_TRUE(m.run.err.ends_with(": File name too long (os error 36)\n")) << m.run.err.substr(0, 200);
  EXPECT_FALSE(fs::exists(dir / "deep.bin") || fs::exists(dir / "deep.json"));
  EXPECT_LT(m.peak_kib, 512 * 1024) << "peak KiB";
}

TEST(Hostile, LegacyFileBeyondTheStackWithMegabyteLines) {
  TempDir dir;
  const std::string zeros(32, '0'), md5 = "0cc175b9c0f1b6a831c399e269772661";
  std::string text;
  for (int level = 0; level < 40; ++level)
    text += std::to_string(level) + " " + zeros + " - - 0 level" + std::to_string(level) + "\n";
  text += "99999999999999999999999 " + md5 + " - - 1 huge-level.txt\n";
  text += "18446744073709551615 " + zeros + " - - 0 max-level\n";
  text += "1 " + md5 + " - - 1 " + std::string(1 << 20, 'n') + "\n";
  text += std::string(1 << 20, ' ') + "\n";
  text += "1 " + md5 + " - - 1" + std::string(1 << 20, '\t') + "tabs.txt\n";
  write_file(dir / "old.fp", text);
  auto m = run_measured(dir.path(), {"diff", "old.fp", "old.fp"});
  ASSERT_EQ(m.run.exit_code, 0) << m.run.err;
  std::string out = after_banner(m.run.out);
  EXPECT_NE(out.find("Malformed line: 20 " + zeros + " - - 0 level20\n"), std::string::npos);
  EXPECT_NE(out.find("Malformed line: 18446744073709551615 " + zeros), std::string::npos);
  // The level beyond 64 bits counts as 0: a file at the top, not malformed.
  EXPECT_EQ(out.find("Malformed line: 99999999999999999999999"), std::string::npos);
  EXPECT_NE(out.find(all_unchanged(3)), std::string::npos) << out.substr(out.size() - 400);
  EXPECT_LT(m.peak_kib, 256 * 1024) << "peak KiB";
}

// 20 folder levels of 50 KB names and then `files` file lines below them:
// every file's folder path is a megabyte long.
std::string deep_legacy_file(int files) {
  std::string text;
  for (int level = 0; level < 20; ++level)
    text += std::to_string(level) + " 00000000000000000000000000000000 - - 0 " + std::string(50'000, 'a' + level) + "\n";
  for (int i = 0; i < files; ++i) text += "20 0cc175b9c0f1b6a831c399e269772661 - - 1 f" + std::to_string(i) + "\n";
  return text;
}

TEST(Hostile, LegacyFileWhosePathsMultiplyIsRefusedInLittleMemory) {
  TempDir dir;
  write_file(dir / "deep.fp", deep_legacy_file(1'500));  // 1 MB, 1.5 GB of paths in full
  auto m = run_measured(dir.path(), {"diff", "deep.fp", "deep.fp"});
  EXPECT_EQ(m.run.exit_code, 1);
  EXPECT_EQ(m.run.err, "Error: the folder paths of the fingerprint file take more than 256 MiB in full\n");
  EXPECT_LT(m.peak_kib, 128 * 1024) << "peak KiB";
}

TEST(Hostile, RunningOutOfMemoryIsAnErrorNotAnAbort) {
  if (testing_support::sanitized_build())
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
  TempDir dir;
  write_file(dir / "deep.fp", deep_legacy_file(250));  // 250 MB of paths: allowed, but not in 200 MB
  auto run = run_program("/bin/sh", {"-c", "ulimit -v 200000 && exec \"$0\" diff deep.fp deep.fp",
                                     testing_support::arcela_binary()},
                         {.cwd = dir.path(), .env = {{"ARCELA_HOST", std::nullopt}}});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "Error: out of memory\n");
}

TEST(Hostile, ControlCharactersFromThePlatformArePrintedEscaped) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  fs::path source = testing_support::write_source_tree(dir / "src");
  // The platform names the unknown dossier in its ERROR text; this one sets
  // the terminal's title and rings its bell when printed as it is.
  auto run = testing_support::run_make(platform.base_url(), platform.client_env(), dir.path(), "%1b]0;pwned%07%c2%9b",
                                       source);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: Dossier \\u001b]0;pwned\\u0007\\u009b is onbekend\n");
}

// ---- outputs in folders that others can write to -------------------------

// Links at each output name, all to one file of someone else's.
void plant_links(const fs::path& folder, const std::vector<std::string>& names, const fs::path& victim) {
  for (const auto& name : names) {
    fs::remove(folder / name);
    fs::create_symlink(victim, folder / name);
  }
}

// Each output is a file of its own now, and the victim is as it was.
void expect_replaced(const fs::path& folder, const std::vector<std::string>& names, const fs::path& victim,
                     const std::string& what) {
  for (const auto& name : names) {
    EXPECT_FALSE(fs::is_symlink(folder / name)) << what << " " << name;
    EXPECT_TRUE(fs::is_regular_file(folder / name)) << what << " " << name;
  }
  EXPECT_EQ(testing_support::read_file(victim), "precious") << what;
}

TEST(Hostile, LinksAtOutputNamesAreReplacedNotFollowed) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  const fs::path victim = dir / "victim";
  write_file(victim, "precious");
  fs::path source = testing_support::write_source_tree(dir.path());
  fs::path made = dir / "made", notary = dir / "notary";
  fs::create_directories(made);
  fs::create_directories(notary);

  const std::vector<std::string> deposit = {"proj.zip", "proj.bin", "proj.csv", "proj.json"};
  plant_links(made, deposit, victim);
  auto r = testing_support::run_make(platform.base_url(), platform.client_env(), made, "42", source);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_replaced(made, deposit, victim, "make");
  EXPECT_EQ(testing_support::unzip_test(made / "proj.zip"), 0);

  const auto notary_key = testing_support::test_keys(1).private_key;
  std::string key = testing_support::session_key(made / "proj.json", notary_key);
  const std::vector<std::string> folders = {"--input-folder", made.string(), "--output-folder", notary.string()};
  auto with_folders = [&](std::vector<std::string> args) {
    args.insert(args.begin(), folders.begin(), folders.end());
    return args;
  };
  plant_links(notary, {"proj.zip"}, victim);
  r = testing_support::run_arcela(with_folders({"decrypt", "proj.bin", key}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_replaced(notary, {"proj.zip"}, victim, "decrypt");
  EXPECT_EQ(testing_support::read_file(notary / "proj.zip"), testing_support::read_file(made / "proj.zip"));

  plant_links(notary, {"proj.zip"}, victim);
  r = testing_support::run_arcela(with_folders({"from-announcement", "proj.json", notary_key.string()}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_replaced(notary, {"proj.zip"}, victim, "from-announcement");
  EXPECT_EQ(testing_support::read_file(notary / "proj.zip"), testing_support::read_file(made / "proj.zip"));

  plant_links(notary, {"proj.csv"}, victim);
  r = testing_support::run_arcela({"--output-folder", notary.string(), "fingerprint", source.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_replaced(notary, {"proj.csv"}, victim, "fingerprint");

  plant_links(notary, {"private.key", "public.key"}, victim);
  r = testing_support::run_arcela({"--output-folder", notary.string(), "cert"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_replaced(notary, {"private.key", "public.key"}, victim, "cert");
  EXPECT_EQ(fs::status(notary / "private.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(testing_support::read_file(notary / "public.key").starts_with("-----BEGIN PUBLIC KEY-----\n"));
}

// A private key at a name that is also another, wider file: the new key
// goes into a file of its own, and whoever holds the old file (by its other
// name or an open descriptor) keeps only the old bytes.
TEST(Hostile, HardLinkAtPrivateKeyKeepsTheOldContents) {
  TempDir dir;
  write_file(dir / "readable-by-all", "old key");
  fs::permissions(dir / "readable-by-all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
  fs::create_hard_link(dir / "readable-by-all", dir / "private.key");
  std::ifstream held(dir / "readable-by-all", std::ios::binary);
  auto r = testing_support::run_arcela({"--output-folder", dir.path().string(), "cert"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(testing_support::read_file(dir / "readable-by-all"), "old key");
  EXPECT_EQ(fs::hard_link_count(dir / "private.key"), 1u);
  EXPECT_EQ(fs::status(dir / "private.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(testing_support::read_file(dir / "private.key").starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
  std::string seen((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "old key");
}

}  // namespace
