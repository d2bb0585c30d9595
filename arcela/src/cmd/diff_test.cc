/*
 * Runs the diff command on small file lists and checks the lists, counts and texts that come out.
 * The fixture writes each list to a CSV file in a scratch folder, lets the command read it back
 * with standard output captured, and hands the result to the test, so reading, prefix cutting and
 * comparing are covered together. The two DiffResult tests at the end fill the result by hand and
 * check only its text and JSON forms.
 */
#include "cmd/diff.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/arguments.h"
#include "format/csv.h"
#include "testing.h"

namespace arcela::cmd::diff {
namespace {

using arcela_core::format::FileList;
using arcela_core::format::FileRow;
using testing_support::TempDir;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Paths = std::vector<std::string>;

// A scratch input folder holding fingerprint CSV files.
class DiffTest : public ::testing::Test {
 protected:
  DiffTest() { args_.input_folder = dir_.path(); }

  // Returns the bare name, not the full path: the command looks it up in the input folder itself.
  // Calls with the same name in one test write to the same file, so a list must be read before the
  // next one is written.
  std::string csv(const std::string& name, const FileList& list) {
    EXPECT_TRUE(arcela_core::format::write_file_list(dir_ / name, list));
    return name;
  }

  // read_fingerprint of the command on `list`, with what it printed.
  std::pair<FileList, std::string> read(const FileList& list) {
    std::string name = csv("side.csv", list);
    testing::internal::CaptureStdout();
    auto result = read_fingerprint(args_, name);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << result.error().message();
    // This line comes before any prefix line. It is checked here and cut off, so that callers
    // compare only what the command adds.
    std::string first = "Reading fingerprint from CSV file: " + (dir_ / name).string() + "\n";
    EXPECT_TRUE(out.starts_with(first)) << out;
    // The expectations above don't end the function, so a failed read still gets here: value_or
    // then gives an empty list, and min keeps substr from throwing when less was printed than
    // expected.
    return {result.value_or(FileList{}), out.substr(std::min(first.size(), out.size()))};
  }

  // The prefixes go to the command as they are; the printed lines are dropped, since read covers
  // them.
  DiffResult run(const FileList& old_list, const FileList& new_list, const std::string& old_prefix = "",
                 const std::string& new_prefix = "") {
    DiffArgs diff{csv("old.csv", old_list), csv("new.csv", new_list), false, old_prefix, new_prefix};
    testing::internal::CaptureStdout();
    auto result = diff.run(args_);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << result.error().message();
    DiffResult r = result.value_or(DiffResult{});
    // Every entry lands in exactly one list.
    EXPECT_EQ(r.old_count(), old_list.size());
    // Modified, moved and unmodified entries count on both sides, removed ones only on the old
    // side and added ones only on the new. An entry that is lost or listed twice therefore shows
    // up as a wrong total in each test that uses run.
    EXPECT_EQ(r.new_count(), new_list.size());
    return r;
  }

  TempDir dir_;
  Arguments args_;
};

// Entries under one top folder, so that the cut leaves the file names.
FileList in_top(const std::vector<std::pair<std::string, std::string>>& files_and_hashes) {
  FileList list;
  // All sizes are 1, so only names and hashes tell entries apart. "top" is the common prefix even
  // of a single entry, so paths come out as the bare file names.
  for (const auto& [file, hash] : files_and_hashes) list.push_back({"top", file, 1, hash});
  return list;
}

// Covers what is printed as the prefix and what remains of each folder after the cut.
TEST_F(DiffTest, PrefixCut) {
  struct Case {
    std::string name;
    FileList list;
    std::string printed;  ///< the prefix line, empty for none
    std::vector<std::string> folders;
  };
  // The slash after the prefix stays: "src/sub" without "src" is "/sub". For the root the slash is
  // the prefix itself, so "/x" becomes "x". "src//sub" does not start with the bytes "src/sub", so
  // it loses its two components instead and ends up empty.
  for (const auto& c : std::vector<Case>{
           {"folders lose the prefix bytes", {{"src", "a.txt"}, {"src/sub", "b.txt"}}, "src", {"", "/sub"}},
           {"deeper common part", {{"p/a/x", "f"}, {"p/a/y", "g"}}, "p/a", {"/x", "/y"}},
           {"a single entry keeps its file name", {{"src", "a.txt"}}, "src", {""}},
           {"one path twice keeps its file name", {{"src", "a.txt"}, {"src", "a.txt"}}, "src", {"", ""}},
           {"a file in a subpath of file", {{"src", "sub/a"}, {"src", "sub/b"}}, "src", {"", ""}},
           {"an empty folder means no prefix", {{"", "a.txt"}, {"src", "b.txt"}}, "", {"", "src"}},
           {"nothing in common", {{"a", "x"}, {"b", "y"}}, "", {"a", "b"}},
           {"only the root", {{"/x", "a"}, {"/y", "b"}}, "/", {"x", "y"}},
           {"a leading dot is a component", {{"./a", "f"}, {"./b", "g"}}, ".", {"/a", "/b"}},
           {"dot prefix", {{"./p", "f"}, {"./p/s", "g"}}, "./p", {"", "/s"}},
           {"other spelling loses components", {{"src//sub", "x"}, {"src/sub/deep", "y"}}, "src/sub", {"", "/deep"}},
           {"inner dots lose components", {{"./src/./sub/d", "x"}, {"./src/sub/e", "y"}}, "./src/sub", {"/d", "/e"}},
           {"backslashes separate", {{"a\\b", "x"}, {"a\\b\\c", "y"}}, "a/b", {"", "\\c"}},
           {"multi-byte names", {{"\xC3\xA9/x", "f"}, {"\xC3\xA9/y", "g"}}, "\xC3\xA9", {"/x", "/y"}},
           // Whole paths in `file` give the prefix their folders; the cut
           // leaves a folder that does not start that way untouched instead
           // of cutting inside its characters or beyond its end.
           {"whole paths in file", {{"\xC3\xA9\xC3\xA9", "/ab/f"}, {"\xC3\xA9", "/ab/g"}}, "/ab",
            {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
           {"a cut before a continuation byte moves to a component end",
            {{"/ab\xA9", "/ab/f"}, {"/ab/c", "/ab/g"}}, "/ab", {"ab\xA9", "/c"}},
       }) {
    FileList list;
    // The table gives only folder and file; size and hash play no part in the cut, so one value
    // serves all rows.
    for (const FileRow& e : c.list) list.push_back({e.folder, e.file, 1, "h"});
    auto [read_list, out] = read(list);
    EXPECT_EQ(out, c.printed.empty() ? "" : "   stripping common prefix: " + c.printed + "\n") << c.name;
    // Must end the test on a mismatch, because the loop below indexes the list by the expected
    // count.
    ASSERT_EQ(read_list.size(), c.folders.size()) << c.name;
    for (std::size_t i = 0; i < c.folders.size(); ++i) {
      EXPECT_EQ(read_list[i].folder, c.folders[i]) << c.name << " #" << i;
      // The cut touches the folder only, even where the prefix was found partly in the file
      // column.
      EXPECT_EQ(read_list[i].file, c.list[i].file) << c.name << " #" << i;
    }
  }
}

// Without entries there is no prefix and no line about one, but the line naming the CSV file is
// still printed, as read checks.
TEST_F(DiffTest, EmptySideHasNoPrefix) {
  auto [list, out] = read({});
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(out, "");
}

TEST_F(DiffTest, MatchesByPathThenByChecksum) {
  // "same" and "changed" meet by path, the latter with another hash. "renamed" finds no path but
  // finds h3 under "renamed2". "gone" and "both" match nothing on the new side, nor do "new" and
  // "both2" on the old side.
  auto r = run(in_top({{"same", "h1"}, {"changed", "h2"}, {"renamed", "h3"}, {"gone", "h4"}, {"both", "h5"}}),
               in_top({{"new", "h9"}, {"both2", "h6"}, {"renamed2", "h3"}, {"changed", "h7"}, {"same", "h1"}}));
  EXPECT_EQ(r.unmodified, Paths{"same"});
  EXPECT_EQ(r.modified, Paths{"changed"});
  EXPECT_EQ(r.moved, (Pairs{{"renamed", "renamed2"}}));
  EXPECT_EQ(r.removed, (Paths{"gone", "both"}));
  EXPECT_EQ(r.added, (Paths{"new", "both2"}));
}

TEST_F(DiffTest, PathsCompareByComponents) {
  // The empty folders leave no common prefix, so the paths are compared whole. Doubled slashes,
  // "." components and a trailing slash make no difference, but letter case does: "Case.txt" is
  // matched by its checksum only.
  FileList old_list = {{"", "a//b/./c", 1, "h1"}, {"", "./d/e", 1, "h2"}, {"", "Case.txt", 1, "h3"}};
  FileList new_list = {{"", "a/b/c", 1, "h1"}, {"", "d/e/", 1, "h2"}, {"", "case.txt", 1, "h3"}};
  auto r = run(old_list, new_list);
  // An unmodified file is reported in the new side's spelling, hence "d/e/" and not "./d/e".
  EXPECT_EQ(r.unmodified, (Paths{"a/b/c", "d/e/"}));
  EXPECT_EQ(r.moved, (Pairs{{"Case.txt", "case.txt"}}));
}

// Entries with one checksum are paired one to one in list order, and the surplus is added or
// removed. With a1, a2 against b, c, d the pairs are a1-b and a2-c, and d is added.
TEST_F(DiffTest, SharedChecksumsNeverLoseAnEntry) {
  struct Case {
    std::string name;
    FileList old_list, new_list;
    Pairs moved;
    Paths added, removed;
  };
  for (const auto& c : std::vector<Case>{
           {"three new copies of one old file", in_top({{"a", "h"}}), in_top({{"b", "h"}, {"c", "h"}, {"d", "h"}}),
            {{"a", "b"}}, {"c", "d"}, {}},
           {"two old, three new", in_top({{"a1", "h"}, {"a2", "h"}}), in_top({{"b", "h"}, {"c", "h"}, {"d", "h"}}),
            {{"a1", "b"}, {"a2", "c"}}, {"d"}, {}},
           {"three old, one new", in_top({{"a1", "h"}, {"a2", "h"}, {"a3", "h"}}), in_top({{"b", "h"}}),
            {{"a1", "b"}}, {}, {"a2", "a3"}},
           {"copies without any old file", in_top({{"x", "h0"}}), in_top({{"b", "h"}, {"c", "h"}}), {}, {"b", "c"},
            {"x"}},
       }) {
    auto r = run(c.old_list, c.new_list);
    EXPECT_EQ(r.moved, c.moved) << c.name;
    EXPECT_EQ(r.added, c.added) << c.name;
    EXPECT_EQ(r.removed, c.removed) << c.name;
  }
}

TEST_F(DiffTest, APathListedTwiceNeverLosesAnEntry) {
  // Old side twice: the first copy meets the new entry, the second is left over.
  auto r = run(in_top({{"x", "h1"}, {"x", "h2"}, {"y", "h3"}}), in_top({{"x", "h1"}, {"y", "h3"}}));
  // The second "x" has h2, which no new entry carries, so it cannot count as moved either.
  EXPECT_EQ(r.unmodified, (Paths{"x", "y"}));
  EXPECT_EQ(r.removed, Paths{"x"});
  // Both sides twice: matched in list order.
  r = run(in_top({{"x", "h1"}, {"x", "h2"}}), in_top({{"x", "h2"}, {"x", "h2"}}));
  // The first pair is h1 against h2, the second h2 against h2. A path match goes before a checksum
  // match, otherwise the old h2 could have met the first new copy.
  EXPECT_EQ(r.modified, Paths{"x"});
  EXPECT_EQ(r.unmodified, Paths{"x"});
  // New side twice: the second copy looks for a checksum match.
  r = run(in_top({{"x", "h1"}, {"old", "h2"}}), in_top({{"x", "h1"}, {"x", "h2"}, {"x", "h1"}}));
  EXPECT_EQ(r.unmodified, Paths{"x"});
  // The second new "x" has h2 and so pairs with "old". The third has h1, but the old entry with h1
  // is already taken, so it is added.
  EXPECT_EQ(r.moved, (Pairs{{"old", "x"}}));
  EXPECT_EQ(r.added, Paths{"x"});
}

TEST_F(DiffTest, ListsFollowTheInputOrder) {
  FileList old_list, new_list;
  for (int i = 0; i < 200; ++i) {
    // 37 shares no factor with 200, so n takes each value from 0 to 199 once, in mixed order: 0,
    // 37, 74, 111, 148, 185, 22 and so on. Sorted output would not pass.
    std::string n = std::to_string((i * 37) % 200);
    old_list.push_back({"top", "old" + n, 1, "m" + n});  // moved
    old_list.push_back({"top", "gone" + n, 1, "r" + n});
    new_list.push_back({"top", "add" + n, 1, "a" + n});
    // 91 has no factor in common with 200 either, so every "old" entry has exactly one "new"
    // partner with its hash, but at another place in the list: 0, 91, 182, 73.
    new_list.push_back({"top", "new" + std::to_string((i * 91) % 200), 1, "m" + std::to_string((i * 91) % 200)});
  }
  auto r = run(old_list, new_list);
  ASSERT_EQ(r.moved.size(), 200u);
  ASSERT_EQ(r.removed.size(), 200u);
  ASSERT_EQ(r.added.size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) {
    std::string n = std::to_string((i * 37) % 200);
    // Moved pairs follow the old list, not the new one, whose order differs.
    EXPECT_EQ(r.moved[i], std::make_pair("old" + n, "new" + n));
    EXPECT_EQ(r.removed[i], "gone" + n);
    EXPECT_EQ(r.added[i], "add" + n);
  }
}

TEST_F(DiffTest, PrefixOptionsPutTextInFrontOfEveryFolder) {
  // The old list was made of proj/src, the new one of proj: after the cuts
  // the old paths lack "/src".
  FileList old_list = {{"proj/src", "a.c", 1, "h1"}, {"proj/src/lib", "b.c", 1, "h2"}};
  FileList new_list = {{"proj/src", "a.c", 1, "h1"}, {"proj/src/lib", "b.c", 1, "h2"}, {"proj/doc", "r", 1, "h3"}};
  auto plain = run(old_list, new_list);
  // The old side loses "proj/src" and the new side only "proj", so "a.c" stands against
  // "/src/a.c". No path matches and only the checksums bring the files together.
  EXPECT_EQ(plain.moved, (Pairs{{"a.c", "/src/a.c"}, {"/lib/b.c", "/src/lib/b.c"}}));
  auto old_prefixed = run(old_list, new_list, "/src");
  EXPECT_EQ(old_prefixed.unmodified, (Paths{"/src/a.c", "/src/lib/b.c"}));
  EXPECT_EQ(old_prefixed.added, Paths{"/doc/r"});
  // A prefix is joined as plain text without a slash of its own: "x" before "/src/lib" gives
  // "x/src/lib", and "x/src" before "/lib" gives the same.
  auto both = run(old_list, new_list, "x/src", "x");
  EXPECT_EQ(both.unmodified, (Paths{"x/src/a.c", "x/src/lib/b.c"}));
}

TEST_F(DiffTest, GrowthIsSigned) {
  FileList small = {{"t", "a", 10, "h1"}};
  // The second size is 2^64 - 1. The new total wraps from 10 to 9, and 9 less the old 10 is -1.
  FileList big = {{"t", "a", 10, "h1"}, {"t", "b", 18446744073709551615ull, "h2"}};
  EXPECT_EQ(run(small, {{"t", "a", 25, "h2"}}).growth, 15);
  EXPECT_EQ(run({{"t", "a", 25, "h2"}}, small).growth, -15);
  EXPECT_EQ(run(small, big).growth, -1) << "sizes beyond 63 bits wrap instead of failing";
}

TEST_F(DiffTest, ErrorOfEitherSideEndsTheRun) {
  std::string good = csv("good.csv", in_top({{"a", "h"}}));
  // The size column holds "x", which is not a number, so the file opens but does not parse.
  testing_support::write_file(dir_ / "bad.csv", "folder,file,size,hash\nt,a,x,h\n");
  // Each fault is tried on both sides; with the good file first, the old side has already been
  // read when the new one fails.
  for (auto [old_fp, new_fp] : std::vector<std::pair<std::string, std::string>>{
           {"missing.csv", good}, {good, "missing.csv"}, {"bad.csv", good}, {good, "bad.csv"}}) {
    testing::internal::CaptureStdout();
    auto r = DiffArgs{old_fp, new_fp}.run(args_);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r) << old_fp << " " << new_fp;
  }
}

TEST(DiffResult, TextReport) {
  DiffResult r;
  r.unmodified = {"a", "b"};
  r.moved = {{"c", "d"}};
  r.added = {"e", "f", "g", "h", "i"};
  r.growth = -12;
  // Percentages are taken of the old count, here 2 unmodified + 1 moved = 3, so 5 added files make
  // 166.67%. The new count is 2 + 1 + 5 = 8.
  EXPECT_EQ(r.text(),
            "Ongewijzigde bestanden: 2 (66.67%)\n"
            "Toegevoegd: 5 (166.67%)\n"
            "Verplaatst: 1 (33.33%)\n"
            "Verwijderd: 0 (0.00%)\n"
            "Gewijzigd: 0 (0.00%)\n"
            "Aantal oude bestanden: 3\n"
            "Aantal nieuwe bestanden: 8\n"
            "Groei: -12 bytes\n");
  DiffResult empty_old;
  empty_old.added = {"a", "b"};
  empty_old.growth = 7;
  // With no old files there is nothing to divide by, and every percentage is 0.00%, also that of
  // the 2 added files.
  EXPECT_EQ(empty_old.text(),
            "Ongewijzigde bestanden: 0 (0.00%)\n"
            "Toegevoegd: 2 (0.00%)\n"
            "Verplaatst: 0 (0.00%)\n"
            "Verwijderd: 0 (0.00%)\n"
            "Gewijzigd: 0 (0.00%)\n"
            "Aantal oude bestanden: 0\n"
            "Aantal nieuwe bestanden: 2\n"
            "Groei: 7 bytes\n");
}

TEST(DiffResult, JsonForms) {
  DiffResult r;
  r.unmodified = {"u"};
  r.added = {"a\\b"};
  r.moved = {{"o", "n"}};
  r.modified = {"m1", "m2"};
  r.growth = -3;
  // Keys come out in alphabetical order, as nlohmann::json sorts them. The unmodified file has no
  // list here but is in both counts: 1 + 1 moved + 2 modified = 4 old, and 5 new with the added
  // one.
  EXPECT_EQ(r.to_json().dump(2),
            "{\n"
            "  \"added\": [\n    \"a\\\\b\"\n  ],\n"
            "  \"growth\": -3,\n"
            "  \"modified\": [\n    \"m1\",\n    \"m2\"\n  ],\n"
            "  \"moved\": [\n    [\n      \"o\",\n      \"n\"\n    ]\n  ],\n"
            "  \"new_count\": 5,\n"
            "  \"old_count\": 4,\n"
            "  \"removed\": []\n"
            "}");
  // Unlike the full form, the summary does give the number of unmodified files.
  EXPECT_EQ(r.to_json_summary().dump(2),
            "{\n  \"added\": 1,\n  \"growth\": -3,\n  \"modified\": 2,\n  \"moved\": 1,\n  \"new_count\": 5,\n"
            "  \"old_count\": 4,\n  \"removed\": 0,\n  \"unmodified\": 1\n}");
}

}  // namespace
}  // namespace arcela::cmd::diff
