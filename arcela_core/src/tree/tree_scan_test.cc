#include "tree/tree_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing.h"

namespace arcela_core::tree {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// A folder's scan as text: names and what each look says, in order.
std::string describe(const FolderScan& scan) {
  std::string text = scan.folder.native() + " error " + std::to_string(scan.list_error) + "\n";
  for (std::size_t i = 0; i < scan.names.size(); ++i) {
    const stream::FileLook& e = scan.looks[i];
    text += "  " + scan.names[i] + " link " + std::to_string(e.link) + " error " + std::to_string(e.error) +
            " read " + std::to_string(e.read_error) + " kind " + std::to_string(static_cast<int>(e.kind)) +
            " size " + std::to_string(e.size) + " ino " + std::to_string(e.inode) +
            "\n";
  }
  return text;
}

// Asks `scan` for every folder as the archive walk does: a folder, then
// each folder its entries lead to, depth first.
void walk(TreeScan& scan, const WalkRules& rules, const fs::path& folder, std::vector<stream::FileLook>& walked,
          std::string& seen) {
  FolderScan here = scan.next(folder);
  seen += describe(here);
  for (std::size_t i = 0; i < here.names.size(); ++i) {
    if (!rules.enters(here.looks[i], walked)) continue;
    walked.push_back(here.looks[i]);
    walk(scan, rules, folder / here.names[i], walked, seen);
    walked.pop_back();
  }
}

void walk(TreeScan& scan, const fs::path& root, std::string& seen, const WalkRules& rules = {}) {
  std::vector<stream::FileLook> walked = {stream::look_at(root)};
  walk(scan, rules, root, walked, seen);
}

class TreeScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 40; ++i)
      write_file(root / ("d" + std::to_string(i % 4)) / ("e" + std::to_string(i % 3)) / ("f" + std::to_string(i)),
                 std::string(i, 'x'));
    fs::create_directories(root / "empty");
    write_file(dir / "elsewhere" / "outside", "outside");
    fs::create_directory_symlink(dir / "elsewhere", root / "d1" / "folder-link");
    fs::create_symlink("../d0/e0/f0", root / "d1" / "file-link");
    fs::create_symlink("nowhere", root / "d2" / "dangling");
    fs::create_directory_symlink("..", root / "d3" / "up");
  }

  TempDir dir;
  fs::path root = dir / "root";
};

// The same folders in the same order, whether a thread looks ahead (with
// little room or much) or each folder is looked at when asked; links are
// looked at, not entered.
TEST_F(TreeScanTest, SameFoldersInWalkOrderOnOneOrTwoThreads) {
  std::string expected;
  TreeScan inline_scan(root, 1);
  walk(inline_scan, root, expected);
  EXPECT_NE(expected.find("folder-link link 1 error 0 read 0 kind 1 "), std::string::npos) << expected;
  EXPECT_NE(expected.find("dangling link 1 error 2 read 0 kind 2 "), std::string::npos) << expected;
  EXPECT_EQ(expected.find("outside"), std::string::npos) << expected;
  for (std::size_t ahead : {std::size_t{1}, std::size_t{5}, TreeScan::kAhead}) {
    TreeScan scan(root, 2, ahead);
    std::string seen;
    walk(scan, root, seen);
    EXPECT_EQ(seen, expected) << ahead;
    EXPECT_FALSE(scan.astray()) << ahead;  // every folder came from the thread
  }
}

// A walk that follows links enters a link to a folder elsewhere but not
// one back up to a folder it is in, and the thread's look-ahead agrees.
TEST_F(TreeScanTest, FollowingLinksEntersThemButNoFolderTwice) {
  const WalkRules rules{.follow_links = true, .check = stream::Check::none};
  std::string expected;
  TreeScan inline_scan(root, 1, TreeScan::kAhead, rules);
  walk(inline_scan, root, expected, rules);
  EXPECT_NE(expected.find("outside"), std::string::npos) << expected;
  EXPECT_EQ(expected.find((root / "d3" / "up").native() + " error"), std::string::npos) << expected;
  for (std::size_t ahead : {std::size_t{1}, TreeScan::kAhead}) {
    TreeScan scan(root, 2, ahead, rules);
    std::string seen;
    walk(scan, root, seen, rules);
    EXPECT_EQ(seen, expected) << ahead;
    EXPECT_FALSE(scan.astray()) << ahead;
  }
}

// A walk that asks for another folder than the scan came to gets that
// folder, and every one after it, as the system shows it when asked.
TEST_F(TreeScanTest, FolderAskedOutOfOrderIsLookedAtWhenAsked) {
  TreeScan scan(root, 2, 3);
  EXPECT_EQ(describe(scan.next(root / "d2")), describe(FolderScan::of(root / "d2")));
  EXPECT_TRUE(scan.astray());
  write_file(root / "d0" / "late", "late");
  EXPECT_EQ(describe(scan.next(root)), describe(FolderScan::of(root)));
  EXPECT_NE(describe(scan.next(root / "d0")).find("late"), std::string::npos);
}

// A walk that stops early (an error) leaves a scan that waits for room; it
// ends when the scan goes.
TEST_F(TreeScanTest, ScanLeftEarlyEnds) {
  TreeScan scan(root, 2, 1);
  EXPECT_EQ(scan.next(root).list_error, 0);
}

TEST_F(TreeScanTest, FolderThatCannotBeListed) {
  for (unsigned threads : {1u, 2u}) {
    TreeScan scan(dir / "missing", threads);
    EXPECT_EQ(scan.next(dir / "missing").list_error, ENOENT) << threads;
  }
}

}  // namespace
}  // namespace arcela_core::tree
