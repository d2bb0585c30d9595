/*
 * Checks the file list of a folder against small trees built on disk, both the rows it returns and
 * the "Skipping" lines it prints. The order in which a folder lists its entries belongs to the
 * file system, so the tests sort the paths, check only which rows are neighbours, or take one walk
 * as the measure for another. The tests on several threads go through list_on, which pairs the
 * result of a walk with what it printed; the run on one thread is compared with those on two and
 * three.
 */
#include "tree/stats.h"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "crypto/checksum.h"
#include "format/csv.h"
#include "testing.h"

namespace arcela_core::stats {
namespace {

using format::FileList;

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

const char* kMd5Hi = "764efa883dda1e11db47671c4a3bbd9e";  // "hi\n"

TEST(FileList, NestedFoldersInPreOrderWithoutFolderEntries) {
  TempDir dir;
  write_file(dir / "src/a.txt", "hi\n");
  write_file(dir / "src/sub/deeper/c.txt", "hi\n");
  write_file(dir / "src/sub/b.txt", "hi\n");
  fs::create_directories(dir / "src/empty");
  auto list = get_file_list(dir / "src").value();
  ASSERT_EQ(list.size(), 3u);
  std::string top = (dir / "src").string();
  // Each subfolder's files stand together, right after each other.
  std::vector<std::string> paths;
  // All three files hold the same three bytes, so one hash and one size fit every row. src/empty
  // adds no row, which is why the list has 3 entries.
  for (const auto& e : list) {
    EXPECT_EQ(e.hash, kMd5Hi);
    EXPECT_EQ(e.size, 3u);
    paths.push_back(e.get_path().string());
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{top + "/a.txt", top + "/sub/b.txt", top + "/sub/deeper/c.txt"}));
  std::map<std::string, std::string> folder_of;
  // Keyed by bare file name, which works because the three names differ.
  for (const auto& e : list) folder_of[e.file] = e.folder;
  EXPECT_EQ(folder_of["a.txt"], top);
  EXPECT_EQ(folder_of["b.txt"], top + "/sub");
  EXPECT_EQ(folder_of["c.txt"], top + "/sub/deeper");
  auto deeper = std::find_if(list.begin(), list.end(), [](auto& e) { return e.file == "c.txt"; });
  auto b = std::find_if(list.begin(), list.end(), [](auto& e) { return e.file == "b.txt"; });
  // Either b.txt or deeper may be listed first within sub, so the distance can be 1 or -1. With
  // three rows, a distance of 2 would mean that a.txt, which is outside sub, stood between them.
  EXPECT_EQ(std::abs(deeper - b), 1) << "a subfolder's content must stand where it was listed";
}

TEST(FileList, TrailingSlashStaysInTheFolderText) {
  TempDir dir;
  write_file(dir / "src/a.txt", "hi\n");
  // Joined as a string so that the slash reaches the call; the row must then carry the folder as
  // the caller spelt it, not a tidied form.
  auto list = get_file_list((dir / "src").string() + "/").value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].folder, (dir / "src").string() + "/");
  EXPECT_EQ(list[0].file, "a.txt");
}

TEST(FileList, EmptyFolderGivesEmptyListAndEmptyCsv) {
  TempDir dir;
  fs::create_directories(dir / "src");
  auto list = get_file_list(dir / "src").value();
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(format::write_file_list(dir / "out.csv", list));
  // Zero bytes means that not even a header row is written, and file_size would throw if no file
  // had been made. Reading it back must give no rows rather than an error.
  EXPECT_EQ(fs::file_size(dir / "out.csv"), 0u);
  EXPECT_TRUE(format::read_csv(dir / "out.csv").value().empty());
}

TEST(FileList, LinkCycleAndDanglingLinkAreSkipped) {
  TempDir dir;
  write_file(dir / "src/a.txt", "hi\n");
  fs::create_directories(dir / "src/sub");
  // The target is relative to src/sub, so the link leads back to src, a folder the walk is still
  // in; following it would never end.
  fs::create_directory_symlink("..", dir / "src/sub/up");
  fs::create_symlink("nowhere", dir / "src/dangling");
  // A link to a file is not skipped: it gets a row of its own under the link's name.
  fs::create_symlink("a.txt", dir / "src/link.txt");
  testing::internal::CaptureStdout();
  auto list = get_file_list(dir / "src");
  // Ends the capture before any assertion can leave the test.
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->size(), 2u);  // a.txt and the link to it
  EXPECT_NE(out.find("   Skipping: " + (dir / "src/dangling").string() + " (not a file or directory)\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("   Skipping: " + (dir / "src/sub/up").string() + " (link to a folder that contains it)\n"),
            std::string::npos) << out;
}

TEST(FileList, NonUtf8NameIsRefusedNotAltered) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. The error shows it as the four characters \xFF, so the
  // message itself stays readable text.
  write_file(dir / "src" / "bad\xff.txt", "x");
  auto list = get_file_list(dir / "src");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "\"" + (dir / "src").string() + "/bad\\xFF.txt\" Is a Non UTF-8 Path");
}

// The list and the printed lines of a walk on `threads` threads.
std::pair<Result<FileList>, std::string> list_on(const fs::path& folder, unsigned threads) {
  testing::internal::CaptureStdout();
  auto list = get_file_list(folder, threads);
  return {std::move(list), testing::internal::GetCapturedStdout()};
}

TEST(FileList, SameListAndLinesOnOneOrSeveralThreads) {
  TempDir dir;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 150; ++i) {
    // The sizes cover an empty file, tiny ones, 65536 with its two neighbours, and one of several
    // times that length.
    std::size_t size = std::vector<std::size_t>{0, 1, 65535, 65536, 65537, 300000, 7}[i % 7];
    std::string data(size, '\0');
    // The first byte is i itself, so no two non-empty files are equal and a hash put on the wrong
    // row shows up. Only the empty files share their content.
    for (std::size_t k = 0; k < size; ++k) data[k] = static_cast<char>(k * 13 + i);
    // Spreads the files over 15 folders; i = 8 gives src/d3/e2/f8 with 1 byte. The running number
    // keeps each name unique.
    std::string name = "src/d" + std::to_string(i % 5) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i);
    write_file(dir / name, data);
    contents[(dir / name).string()] = data;
  }
  fs::create_symlink("nowhere", dir / "src/d1/dangling");
  // From src/d2/e0 two steps up is src, so this link closes a cycle two levels deep.
  fs::create_directory_symlink("../..", dir / "src/d2/e0/up");
  auto [one, lines] = list_on(dir / "src", 1);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->size(), 150u);
  for (const format::FileRow& e : *one) {
    // The expected hash comes from the bytes kept in memory, not from the disk. A row for a path
    // that was not written here makes at() throw.
    stream::BytesReader reader(contents.at(e.get_path().string()));
    EXPECT_EQ(e.hash, crypto::checksum::calculate_reader_checksum(reader).value()) << e.file;
    EXPECT_EQ(e.size, contents.at(e.get_path().string()).size());
  }
  EXPECT_NE(lines.find("(not a file or directory)"), std::string::npos) << lines;
  EXPECT_NE(lines.find("(link to a folder that contains it)"), std::string::npos) << lines;
  for (unsigned threads : {2u, 3u}) {
    auto [several, several_lines] = list_on(dir / "src", threads);
    ASSERT_TRUE(several) << several.error().message();
    EXPECT_EQ(*several, *one) << threads;
    EXPECT_EQ(several_lines, lines) << threads;
  }
}

// A file that fails while it is read ends the list with its error; the
// "Skipping" lines before it are printed, those after it are not, however
// many threads hash.
TEST(FileList, FirstFailureInWalkOrderWinsOnEveryThreadCount) {
  TempDir dir;
  fs::create_directories(dir / "src");
  // Listing order is the file system's: learn it from a first walk.
  for (int i = 0; i < 40; ++i) write_file(dir / "src" / ("f" + std::to_string(i)), std::string(70000, 'x'));
  for (int i = 0; i < 6; ++i) fs::create_symlink("nowhere", dir / "src" / ("dangling" + std::to_string(i)));
  // To stat this is a regular file, but reading it from the start fails with EIO, since nothing is
  // mapped at address 0. The failure thus comes while hashing, not while listing.
  fs::create_symlink("/proc/self/mem", dir / "src/unreadable");
  std::string expected_lines;
  bool past_failure = false;
  // All entries must exist by now, as the expectation holds only while the order stays the same.
  // If the order were f1, dangling2, unreadable, dangling0, only the line for dangling2 would be
  // expected.
  for (const auto& entry : fs::directory_iterator(dir / "src")) {  // the same readdir order
    std::string name = entry.path().filename().string();
    if (name == "unreadable") past_failure = true;
    if (name.starts_with("dangling") && !past_failure)
      expected_lines += "   Skipping: " + entry.path().string() + " (not a file or directory)\n";
  }
  for (unsigned threads : {1u, 2u, 3u}) {
    auto [list, lines] = list_on(dir / "src", threads);
    ASSERT_FALSE(list) << threads;
    EXPECT_EQ(list.error().message(), "Input/output error (os error 5)") << threads;
    EXPECT_EQ(lines, expected_lines) << threads;
  }
}

}  // namespace
}  // namespace arcela_core::stats
