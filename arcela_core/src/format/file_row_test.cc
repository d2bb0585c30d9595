/*
 * Checks how a row's two texts become one path under Windows and POSIX rules, and how prefix edits
 * and size sums behave, including on empty input.
 */
#include "format/file_row.h"

#include <gtest/gtest.h>

namespace arcela_core::format {
namespace {

namespace fs = std::filesystem;

TEST(FileRow, PathsAndPrefixes) {
  FileRow windows{"a\\b", "c.txt", 1, ""};
  EXPECT_EQ(windows.get_path(), fs::path("a/b/c.txt"));
  FileRow bare{"", "c.txt", 1, ""};
  EXPECT_EQ(bare.get_path(), fs::path("c.txt"));
  FileRow absolute{"a", "/x/c.txt", 1, ""};
  EXPECT_EQ(absolute.get_path(), fs::path("/x/c.txt"));

  // The path text in each platform's form. A Windows walk joins with a
  // backslash, so its rows hold the whole path in `file`.
  using system::PathStyle;
  // The style is passed in, so both platforms' rules are tested wherever the test runs.
  struct Case {
    PathStyle style;
    FileRow row;
    std::string path;
  };
  // "src2\a.txt" begins with "src" but has no backslash after it, so it is joined as a relative
  // name. Under POSIX rules a repeated folder is never taken for a whole path, so it appears
  // twice.
  for (const Case& c : std::vector<Case>{
           {PathStyle::windows, {".\\src", ".\\src\\a.txt", 1, ""}, ".\\src\\a.txt"},
           {PathStyle::windows, {"src/", "a.txt", 1, ""}, "src/a.txt"},
           {PathStyle::windows, {"a\\b", "c.txt", 1, ""}, "a/b\\c.txt"},
           {PathStyle::windows, {"./src", "a.txt", 1, ""}, "./src\\a.txt"},  // made on Linux
           {PathStyle::windows, {"x", "C:\\w\\a.txt", 1, ""}, "C:\\w\\a.txt"},
           {PathStyle::windows, {"src", "src2\\a.txt", 1, ""}, "src\\src2\\a.txt"},
           {PathStyle::posix, {".\\src", ".\\src\\a.txt", 1, ""}, "./src/.\\src\\a.txt"},  // made on Windows
           {PathStyle::posix, {"src", "src/a.txt", 1, ""}, "src/src/a.txt"},
       })
    EXPECT_EQ(c.row.path_text(c.style), c.path) << c.row.folder << " + " << c.row.file;

  FileRow e{"src/sub", "b.txt", 1, ""};
  // Three bytes remove "src" and leave the slash; the next four are exactly the rest.
  e.strip_prefix(3);
  EXPECT_EQ(e.folder, "/sub");
  e.strip_prefix(4);
  EXPECT_EQ(e.folder, "");
  FileList list{{"a", "x", 1, ""}, {"b", "y", 2, ""}};
  prepend_prefix(list, "");
  EXPECT_EQ(list[0].folder, "a");
  // The slash belongs to the prefix, as none is added.
  prepend_prefix(list, "root/");
  EXPECT_EQ(list[1].folder, "root/b");
  EXPECT_EQ(get_size(list), 3u);
  EXPECT_EQ(get_size({}), 0u);
}

}  // namespace
}  // namespace arcela_core::format
