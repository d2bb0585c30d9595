// The diff command as a user meets it: the Dutch report, the two JSON forms
// chosen by the verbosity, every kind of source, and its errors.
#include <algorithm>
#include <map>

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deposit.h"
#include "program.h"
#include "testing.h"

namespace {

using testing_support::after_banner;
using testing_support::native;
using testing_support::run_arcela;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kZeros = "00000000000000000000000000000000";
const std::string kMd5A = "0cc175b9c0f1b6a831c399e269772661";  // "a"
const std::string kMd5B = "92eb5ffee6ae2fec3ad71c777531578f";  // "b"
const std::string kMd5C = "4a8a08f09d37b73795649038408b5f33";  // "c"

void make_tree(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  std::filesystem::create_directories(root);
  for (const auto& [name, content] : files) write_file(root / name, content);
}

std::string reading_dir(const std::filesystem::path& path) {
  return "Reading fingerprint from dir: " + native(path) + "\n   stripping common prefix: " + native(path) + "\n";
}

TEST(Diff, SameContentElsewhereIsUnchanged) {
  TempDir dir;
  std::map<std::string, std::string> files = {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"sub/deep/c.txt", "c"}};
  make_tree(dir / "one/proj", files);
  make_tree(dir / "two/x/proj", files);
  auto r = run_arcela({"diff", native(dir / "one/proj"), native(dir / "two/x/proj")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(after_banner(r.out), reading_dir(dir / "one/proj") + reading_dir(dir / "two/x/proj") +
                                      "\nFingerprints vergeleken:\n"
                                      "Ongewijzigde bestanden: 3 (100.00%)\n"
                                      "Toegevoegd: 0 (0.00%)\n"
                                      "Verplaatst: 0 (0.00%)\n"
                                      "Verwijderd: 0 (0.00%)\n"
                                      "Gewijzigd: 0 (0.00%)\n"
                                      "Aantal oude bestanden: 3\n"
                                      "Aantal nieuwe bestanden: 3\n"
                                      "Groei: 0 bytes\n\n");
  EXPECT_EQ(r.err, "");
}

// The same files compare as unchanged however their paths are spelt: the
// same tree in two folders, a folder and its own list, a list as each build
// writes it (Windows joins a file to its folder with a backslash, so its
// rows hold whole paths), a folder given with a trailing separator, and a
// deposit's list, archive and source folder.
TEST(Diff, SameFilesAreUnchangedHoweverTheirPathsAreSpelt) {
  TempDir dir;
  std::map<std::string, std::string> files = {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"sub/deep/c.txt", "c"}};
  make_tree(dir / "proj", files);
  make_tree(dir / "two/x/proj", files);
  std::filesystem::create_directory(dir / "out");
  auto listed = run_arcela({"--output-folder", "out", "fingerprint", "proj"}, {.cwd = dir.path()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  write_file(dir / "windows.csv", "folder,file,size,hash\n"
                                  ".\\proj,.\\proj\\a.txt,1," + kMd5A + "\n"
                                  ".\\proj\\sub,.\\proj\\sub\\b.txt,1," + kMd5B + "\n"
                                  ".\\proj\\sub\\deep,.\\proj\\sub\\deep\\c.txt,1," + kMd5C + "\n");
  write_file(dir / "drive.csv", "folder,file,size,hash\n"
                                "C:\\work\\proj\\sub\\deep,C:\\work\\proj\\sub\\deep\\c.txt,1," + kMd5C + "\n"
                                "C:\\work\\proj\\sub,C:\\work\\proj\\sub\\b.txt,1," + kMd5B + "\n"
                                "C:\\work\\proj,C:\\work\\proj\\a.txt,1," + kMd5A + "\n");
  write_file(dir / "trailing.csv", "folder,file,size,hash\n"
                                   "proj\\,proj\\a.txt,1," + kMd5A + "\n"
                                   "proj\\sub,proj\\sub\\b.txt,1," + kMd5B + "\n"
                                   "proj\\sub\\deep,proj\\sub\\deep\\c.txt,1," + kMd5C + "\n");
  write_file(dir / "linux.csv", "folder,file,size,hash\n"
                                "/home/l/proj/sub/deep,c.txt,1," + kMd5C + "\n"
                                "/home/l/proj,a.txt,1," + kMd5A + "\n"
                                "/home/l/proj/sub,b.txt,1," + kMd5B + "\n");
  auto deposit = testing_support::make_test_deposit(dir / "deposit", dir / "made");
  ASSERT_EQ(deposit.exit_code, 0) << deposit.out << deposit.err;
  const std::string trailing = native(dir / "proj") + (testing_support::windows_build() ? "\\" : "/");
  struct Case {
    std::string old_side, new_side;
    int files;
  };
  for (const Case& c : std::vector<Case>{{"proj", native("two/x/proj"), 3},
                                         {trailing, native(dir / "two/x/proj"), 3},
                                         {native("out/proj.csv"), "proj", 3},
                                         {"proj", native("out/proj.csv"), 3},
                                         {"windows.csv", "linux.csv", 3},
                                         {"windows.csv", "proj", 3},
                                         {"drive.csv", native(dir / "proj"), 3},
                                         {"trailing.csv", "linux.csv", 3},
                                         {"linux.csv", native("out/proj.csv"), 3},
                                         {native("made/proj.csv"), native("made/proj.zip"), 3},
                                         {native("made/proj.zip"), native("deposit/proj"), 3},
                                         {native("made/proj.csv"), native(dir / "deposit/proj"), 3}}) {
    auto r = run_arcela({"diff", "-j", "--exit-code", c.old_side, c.new_side}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 0) << c.old_side << " " << c.new_side << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, fmt::format("{{\n  \"added\": 0,\n  \"growth\": 0,\n  \"modified\": 0,\n  \"moved\": 0,\n"
                                 "  \"new_count\": {0},\n  \"old_count\": {0},\n  \"removed\": 0,\n"
                                 "  \"unmodified\": {0}\n}}\n",
                                 c.files))
        << c.old_side << " " << c.new_side;
  }
}

// A CSV of the old state (made by the fingerprint command) against the
// folder as it is now, run from the folder's parent with relative paths.
class DiffReport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "out");
    make_tree(dir_ / "proj", {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"gone.txt", "c"}, {"mod.txt", "1"}});
    auto made = run_arcela({"--output-folder", "out", "fingerprint", "proj"}, {.cwd = dir_.path()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::filesystem::remove(dir_ / "proj/gone.txt");
    std::filesystem::rename(dir_ / "proj/sub/b.txt", dir_ / "proj/sub/b2.txt");
    write_file(dir_ / "proj/mod.txt", "22");
    write_file(dir_ / "proj/new.txt", "new!");
  }

  testing_support::RunResult diff(std::vector<std::string> flags) {
    std::vector<std::string> args = {"diff", native("out/proj.csv"), "proj"};
    args.insert(args.end(), flags.begin(), flags.end());
    return run_arcela(args, {.cwd = dir_.path()});
  }

  const std::string reading_ = "Reading fingerprint from CSV file: " + native("./out/proj.csv") +
                               "\n   stripping common prefix: " + native("./proj") + "\n" +
                               "Reading fingerprint from dir: " + native("./proj") +
                               "\n   stripping common prefix: " + native("./proj") + "\n";
  TempDir dir_;
};

TEST_F(DiffReport, Text) {
  auto r = diff({});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(after_banner(r.out), reading_ +
                                     "\nFingerprints vergeleken:\n"
                                     "Ongewijzigde bestanden: 1 (25.00%)\n"
                                     "Toegevoegd: 1 (25.00%)\n"
                                     "Verplaatst: 1 (25.00%)\n"
                                     "Verwijderd: 1 (25.00%)\n"
                                     "Gewijzigd: 1 (25.00%)\n"
                                     "Aantal oude bestanden: 4\n"
                                     "Aantal nieuwe bestanden: 4\n"
                                     "Groei: 4 bytes\n\n");
}

TEST_F(DiffReport, JsonFormFollowsTheVerbosity) {
  const std::string summary =
      "{\n  \"added\": 1,\n  \"growth\": 4,\n  \"modified\": 1,\n  \"moved\": 1,\n  \"new_count\": 4,\n"
      "  \"old_count\": 4,\n  \"removed\": 1,\n  \"unmodified\": 1\n}\n";
  // A path as the build joins it below the cut folder.
  auto path = [](const char* slashed, const char* backslashed) {
    return nlohmann::json(testing_support::windows_build() ? backslashed : slashed).dump();
  };
  const std::string full =
      "{\n"
      "  \"added\": [\n    " + path("new.txt", "new.txt") + "\n  ],\n"
      "  \"growth\": 4,\n"
      "  \"modified\": [\n    " + path("mod.txt", "mod.txt") + "\n  ],\n"
      "  \"moved\": [\n    [\n      " + path("/sub/b.txt", "/sub\\b.txt") + ",\n      " +
      path("/sub/b2.txt", "/sub\\b2.txt") + "\n    ]\n  ],\n"
      "  \"new_count\": 4,\n"
      "  \"old_count\": 4,\n"
      "  \"removed\": [\n    " + path("gone.txt", "gone.txt") + "\n  ]\n"
      "}\n";
  struct Case {
    std::vector<std::string> flags;
    std::string json;
  };
  for (const auto& c : std::vector<Case>{{{"-j"}, summary},
                                         {{"--json", "-v"}, full},
                                         {{"-j", "-v", "-v"}, summary},
                                         {{"-j", "-q"}, summary},
                                         {{"-j", "-vv"}, summary}}) {
    // Standard output is the JSON alone; everything else is on standard error.
    auto r = diff(c.flags);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.json) << c.flags.size();
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << c.flags.size();
    EXPECT_EQ(after_banner(r.err), reading_) << c.flags.size();
  }
}

// --exit-code answers whether the sides differ, the report printed as
// always; without it a comparison that ran ends with 0.
TEST_F(DiffReport, ExitCodeSaysWhetherTheSidesDiffer) {
  auto same = [&](std::vector<std::string> flags) {
    std::vector<std::string> args = {"diff", "proj", "proj"};
    args.insert(args.end(), flags.begin(), flags.end());
    return run_arcela(args, {.cwd = dir_.path()});
  };
  struct Case {
    bool differ;
    std::vector<std::string> flags;
    int exit_code;
  };
  for (const Case& c : std::vector<Case>{{true, {}, 0},
                                         {true, {"--exit-code"}, 1},
                                         {true, {"--exit-code", "-j"}, 1},
                                         {true, {"-v", "--json", "--exit-code"}, 1},
                                         {false, {}, 0},
                                         {false, {"--exit-code"}, 0},
                                         {false, {"-j", "--exit-code"}, 0}}) {
    auto r = c.differ ? diff(c.flags) : same(c.flags);
    std::vector<std::string> plain = c.flags;
    std::erase(plain, "--exit-code");
    auto without = c.differ ? diff(plain) : same(plain);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.differ << " " << c.flags.size() << r.err;
    // The banner goes where the lines before the result go.
    bool json = std::ranges::any_of(c.flags, [](const std::string& f) { return f == "-j" || f == "--json"; });
    EXPECT_EQ(json ? r.out : after_banner(r.out), json ? without.out : after_banner(without.out)) << c.flags.size();
    EXPECT_EQ(json ? after_banner(r.err) : r.err, json ? after_banner(without.err) : without.err) << c.flags.size();
    EXPECT_NE(r.out.find(json ? "\"moved\"" : "Verplaatst: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  }
  auto failed = run_arcela({"diff", "--exit-code", "missing.csv", "proj"}, {.cwd = dir_.path()});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: Fingerprintbestand")) << failed.err;
}

TEST(Diff, LegacyFileAgainstAFolder) {
  TempDir dir;
  make_tree(dir / "proj", {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"sub/deep/c.txt", "c"}});
  write_file(dir / "old.fp", "% made long ago\n"
                             "0 " + kZeros + " - - 0 proj\\\n"
                             "1 " + kMd5A + " - - 1 a.txt\n"
                             "1 " + kZeros + " - - 0 sub\\\r\n"
                             "2 " + kMd5B + " - - 1 b.txt\n"
                             "2 " + kZeros + " - - 0 deep\n"
                             "3 " + kMd5C + " - - +1 c.txt\n"
                             "1 " + kMd5C + " - - 1\n"
                             "21 " + kMd5C + " - - 1 far.txt\n");
  auto r = run_arcela({"diff", "-j", "old.fp", "proj"}, {.cwd = dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(after_banner(r.err), "Reading fingerprint from fingerprint file: " + native("./old.fp") + "\n" +
                                 "Malformed line: 1 " + kMd5C + " - - 1\n" +
                                 "Malformed line: 21 " + kMd5C + " - - 1 far.txt\n" +
                                 "   stripping common prefix: proj\n" +
                                 "Reading fingerprint from dir: " + native("./proj") + "\n" +
                                 "   stripping common prefix: " + native("./proj") + "\n");
  EXPECT_EQ(r.out, "{\n  \"added\": 0,\n  \"growth\": 0,\n  \"modified\": 0,\n  \"moved\": 0,\n  \"new_count\": 3,\n"
                   "  \"old_count\": 3,\n  \"removed\": 0,\n  \"unmodified\": 3\n}\n");
}

TEST(Diff, EmptyOldSideAndShrinkingNewSide) {
  TempDir dir;
  write_file(dir / "empty.csv", "");
  make_tree(dir / "proj", {{"a", "aaaa"}, {"b", "bb"}});
  auto grown = run_arcela({"diff", "empty.csv", "proj"}, {.cwd = dir.path()});
  ASSERT_EQ(grown.exit_code, 0) << grown.err;
  EXPECT_TRUE(after_banner(grown.out).ends_with("Ongewijzigde bestanden: 0 (0.00%)\n"
                                                "Toegevoegd: 2 (0.00%)\n"
                                                "Verplaatst: 0 (0.00%)\n"
                                                "Verwijderd: 0 (0.00%)\n"
                                                "Gewijzigd: 0 (0.00%)\n"
                                                "Aantal oude bestanden: 0\n"
                                                "Aantal nieuwe bestanden: 2\n"
                                                "Groei: 6 bytes\n\n"))
      << grown.out;
  auto shrunk = run_arcela({"diff", "proj", "empty.csv", "-j", "-v"}, {.cwd = dir.path()});
  ASSERT_EQ(shrunk.exit_code, 0) << shrunk.err;
  EXPECT_NE(shrunk.out.find("  \"growth\": -6,\n"), std::string::npos) << shrunk.out;
  EXPECT_NE(shrunk.out.find("  \"added\": [],\n"), std::string::npos) << shrunk.out;
  auto text = run_arcela({"diff", "proj", "empty.csv"}, {.cwd = dir.path()});
  EXPECT_TRUE(text.out.ends_with("Groei: -6 bytes\n\n")) << text.out;
}

// Sides that used to lose entries or crash: one entry per side, copies of a
// file, and lists made under different roots.
TEST(Diff, MendedCases) {
  TempDir dir;
  write_file(dir / "one.csv", "folder,file,size,hash\nsrc,a.txt,1," + kMd5A + "\n");
  make_tree(dir / "single", {{"a.txt", "a"}});
  auto single = run_arcela({"diff", "-j", "one.csv", "single"}, {.cwd = dir.path()});
  ASSERT_EQ(single.exit_code, 0) << single.err;
  EXPECT_NE(single.out.find("\"unmodified\": 1\n"), std::string::npos) << single.out;

  make_tree(dir / "copies", {{"a1", "a"}, {"a2", "a"}, {"a3", "a"}});
  auto copies = run_arcela({"diff", "-j", "-v", "one.csv", "copies"}, {.cwd = dir.path()});
  ASSERT_EQ(copies.exit_code, 0) << copies.err;
  EXPECT_NE(copies.out.find("\"new_count\": 3,\n  \"old_count\": 1,"), std::string::npos) << copies.out;

  write_file(dir / "src.csv", "folder,file,size,hash\nroot/src,a.txt,1," + kMd5A + "\nroot/src/lib,b.txt,1," +
                                  kMd5B + "\n");
  make_tree(dir / "proj", {{"src/a.txt", "a"}, {"src/lib/b.txt", "b"}, {"doc/c.txt", "c"}});
  // One word: the Windows lane hands an argument that starts with "/" over as a path.
  auto prefixed = run_arcela({"diff", "-j", "--old-prefix=/src", "src.csv", "proj"}, {.cwd = dir.path()});
  ASSERT_EQ(prefixed.exit_code, 0) << prefixed.err;
  EXPECT_NE(prefixed.out.find("\"added\": 1,"), std::string::npos) << prefixed.out;
  EXPECT_NE(prefixed.out.find("\"unmodified\": 2\n"), std::string::npos) << prefixed.out;
}

// A file list made on another system may name files in another encoding:
// the JSON report carries such a name with its stray bytes as \xNN, and a
// name that is UTF-8 (a right-to-left override in it too) as it is.
TEST(Diff, JsonCarriesNamesThatAreNotUtf8) {
  TempDir dir;
  write_file(dir / "old.csv", "folder,file,size,hash\nsrc,caf\xe9.txt,1," + kMd5A + "\nsrc,gnp.\xe2\x80\xae" "exe,1," +
                                  kMd5B + "\n");
  write_file(dir / "new.csv", "folder,file,size,hash\n");
  auto r = run_arcela({"diff", "-j", "-v", "old.csv", "new.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["removed"], (nlohmann::json{"caf\\xe9.txt", "gnp.\xe2\x80\xae" "exe"})) << r.out;
  EXPECT_NE(r.out.find("\"gnp.\\u202eexe\""), std::string::npos) << r.out;  // escaped for the terminal, still JSON
}

TEST(Diff, UnreadableSideFails) {
  TempDir dir;
  write_file(dir / "bad.csv", "folder,file,size,hash\nsrc,a.txt,-1,h\n");
  write_file(dir / "bad.fp", "0 h - - 1 \xFF\n");
  make_tree(dir / "proj", {{"a", "a"}});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"diff", "missing.csv", "proj"},
            "Error: Fingerprintbestand '" + native("./missing.csv") + "': " + testing_support::os_error(ENOENT) + "\n"},
           {{"diff", "proj", "missing"}, "Error: Fingerprintbestand '" + native("./missing") + "': " + testing_support::os_error(ENOENT) + "\n"},
           {{"diff", "bad.fp", "proj"}, "Error: stream did not contain valid UTF-8\n"},
       }) {
    auto r = run_arcela(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.err, c.error) << c.args[1];
    EXPECT_EQ(r.out.find("Fingerprints vergeleken"), std::string::npos);
  }
  auto bad = run_arcela({"diff", "bad.csv", "proj"}, {.cwd = dir.path()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: CSV error: record 1 (line 2)")) << bad.err;
}

}  // namespace
