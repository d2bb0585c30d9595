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

  FileRow e{"src/sub", "b.txt", 1, ""};
  e.strip_prefix(3);
  EXPECT_EQ(e.folder, "/sub");
  e.strip_prefix(4);
  EXPECT_EQ(e.folder, "");
  FileList list{{"a", "x", 1, ""}, {"b", "y", 2, ""}};
  prepend_prefix(list, "");
  EXPECT_EQ(list[0].folder, "a");
  prepend_prefix(list, "root/");
  EXPECT_EQ(list[1].folder, "root/b");
  EXPECT_EQ(get_size(list), 3u);
  EXPECT_EQ(get_size({}), 0u);
}

}  // namespace
}  // namespace arcela_core::format
