#include "tree/compare.h"

#include <gtest/gtest.h>

namespace arcela_core::tree::compare {
namespace {

using arcela_core::format::FileList;

// A side built entry by entry must be the side of the whole list cut by
// strip_common_prefix, byte for byte: verify builds the archive's and the
// file list's sides that way, diff from whole lists, and both report the
// same lines.
TEST(SideBuilder, GivesTheSideOfTheWholeListCut) {
  struct Case {
    const char* name;
    FileList list;
  };
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  for (const Case& c : std::vector<Case>{
           {"one entry: its folder is the prefix", {{"tree/a/b", "f.dat", 3, md5}}},
           {"nested folders", {{"tree/d00/e0", "f1", 1, md5}, {"tree/d00/e1", "f2", 2, "x"}, {"tree", "big", 9, md5}}},
           {"no common folder", {{"a", "f", 1, md5}, {"b", "g", 2, md5}}},
           {"no folders at all", {{"", "f", 1, md5}, {"", "g", 2, ""}}},
           {"backslashes", {{"p\\q", "a", 1, md5}, {"p\\r\\s", "b", 2, md5}}},
           {"leading dot and doubled slashes", {{"./p//q", "a", 1, md5}, {"./p/q/r", "b", 2, md5}}},
           {"root folders", {{"/r/a", "f", 1, md5}, {"/r/b", "g", 2, md5}}},
           {"whole paths in the file column", {{"", "/abs/x/f", 1, md5}, {"", "/abs/y/g", 2, md5}}},
           {"a Windows walk", {{".\\p", ".\\p\\f", 1, md5}, {".\\p\\q", ".\\p\\q\\g", 2, md5}}},
           {"a Windows walk of p\\", {{"p\\", "p\\f", 1, md5}, {"p\\q", "p\\q\\g", 2, md5}}},
           {"trailing slash", {{"t/a/", "f", 1, md5}, {"t/b", "g", 2, md5}}},
           {"multibyte names", {{"\xc3\xa9t\xc3\xa9/x", "f", 1, md5}, {"\xc3\xa9t\xc3\xa9/y", "g", 2, md5}}},
           {"duplicates", {{"t/a", "f", 1, md5}, {"t/a", "f", 1, md5}, {"t/b", "f", 4, "other"}}},
       }) {
    FileList whole = c.list;
    strip_common_prefix(whole);
    Side expected(whole);

    SideBuilder builder;
    for (const auto& entry : c.list) ASSERT_TRUE(builder.add(entry)) << c.name;
    EXPECT_EQ(builder.size(), c.list.size()) << c.name;
    Side built = builder.finish();

    ASSERT_EQ(built.size(), expected.size()) << c.name;
    EXPECT_EQ(built.total(), expected.total()) << c.name;
    for (std::uint32_t i = 0; i < built.size(); ++i) {
      EXPECT_EQ(built.path(i), expected.path(i)) << c.name << " entry " << i;
      EXPECT_EQ(built.hash(i), expected.hash(i)) << c.name << " entry " << i;
    }
    EXPECT_EQ(builder.size(), 0u) << c.name;
  }
}

// The common prefix in the Windows form: a drive, the root, backslashes.
// Lists made by a Windows walk name each file by its whole path: split into
// folder and name, they lose the prefix as a list made on Linux does, and the
// same files come out with the same paths.
TEST(StripCommonPrefix, TakesTheWindowsForm) {
  using system::PathStyle;
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    FileList list;
    std::string prefix;
    std::vector<std::string> paths;
  };
  for (const Case& c : std::vector<Case>{
           {"a Windows walk of C:\\work\\proj",
            {{"C:\\work\\proj", "C:\\work\\proj\\a.txt", 1, md5},
             {"C:\\work\\proj\\sub", "C:\\work\\proj\\sub\\b.txt", 1, md5}},
            "C:\\work\\proj",
            {"a.txt", "/sub\\b.txt"}},
           {"a relative Windows walk",
            {{".\\src", ".\\src\\a.txt", 1, md5}, {".\\src\\sub", ".\\src\\sub\\b.txt", 1, md5}},
            ".\\src",
            {"a.txt", "/sub\\b.txt"}},
           {"a Windows walk of a folder given as src\\",
            {{"src\\", "src\\a.txt", 1, md5}, {"src\\sub", "src\\sub\\b.txt", 1, md5}},
            "src",
            {"a.txt", "/sub\\b.txt"}},
           {"a list made on Linux",
            {{"./src", "a.txt", 1, md5}, {"./src/sub", "b.txt", 1, md5}},
            ".\\src",
            {"a.txt", "/sub\\b.txt"}},
           {"two drives share nothing", {{"C:\\a", "f", 1, md5}, {"D:\\a", "g", 1, md5}}, "", {"C:/a\\f", "D:/a\\g"}},
           {"a share", {{"\\\\srv\\s\\x", "f", 1, md5}, {"\\\\srv\\s\\y", "g", 1, md5}}, "\\\\srv\\s\\",
            {"x\\f", "y\\g"}},
           {"a Windows walk of a share",
            {{"\\\\srv\\s\\proj", "\\\\srv\\s\\proj\\a.txt", 1, md5},
             {"\\\\srv\\s\\proj\\sub", "\\\\srv\\s\\proj\\sub\\b.txt", 1, md5}},
            "\\\\srv\\s\\proj",
            {"a.txt", "/sub\\b.txt"}},
           {"a Windows walk of a verbatim share",
            {{"\\\\?\\UNC\\srv\\s\\proj", "\\\\?\\UNC\\srv\\s\\proj\\a.txt", 1, md5},
             {"\\\\?\\UNC\\srv\\s\\proj\\sub", "\\\\?\\UNC\\srv\\s\\proj\\sub\\b.txt", 1, md5}},
            "\\\\?\\UNC\\srv\\s\\proj",
            {"a.txt", "/sub\\b.txt"}},
           {"a Windows walk of a verbatim drive path",
            {{"\\\\?\\C:\\proj", "\\\\?\\C:\\proj\\a.txt", 1, md5},
             {"\\\\?\\C:\\proj\\sub", "\\\\?\\C:\\proj\\sub\\b.txt", 1, md5}},
            "\\\\?\\C:\\proj",
            {"a.txt", "/sub\\b.txt"}},
       }) {
    FileList list = c.list;
    EXPECT_EQ(strip_common_prefix(list, PathStyle::windows), c.prefix) << c.name;
    std::vector<std::string> paths;
    for (const auto& row : list) paths.push_back(row.path_text(PathStyle::windows));
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

// Checksums are kept in a shorter form; matched entries must still be
// unmodified exactly when their checksum texts are equal.
TEST(Compare, ChecksumsAreEqualExactlyWhenTheirTextsAre) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string md5_bytes = "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef";
  struct Case {
    std::string old_hash, new_hash;
    bool unmodified;
  };
  for (const Case& c : std::vector<Case>{
           {md5, md5, true},
           {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF", true},
           {md5, "0123456789ABCDEF0123456789ABCDEF", false},
           {"", "", true},
           {"not a checksum", "not a checksum", true},
           {md5, md5 + "0", false},
           {md5, md5_bytes, false},
           {md5, "\1" + md5_bytes, false},
       }) {
    Side old_side(FileList{{"t", "f", 1, c.old_hash}});
    Side new_side(FileList{{"t", "f", 1, c.new_hash}});
    Comparison result = compare(old_side, new_side);
    EXPECT_EQ(result.unmodified.size(), c.unmodified ? 1u : 0u) << c.old_hash << " / " << c.new_hash;
    EXPECT_EQ(result.modified.size(), c.unmodified ? 0u : 1u) << c.old_hash << " / " << c.new_hash;
  }
}

// verify's sides: nothing cut when built, then the file list's rows lose
// exactly the leading components before the archive's root; the checksums
// (with sizes, when they count) stay with their paths.
TEST(Side, DropLeadingCutsExactlySoManyComponents) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  SideBuilder builder(true);
  for (const auto& entry : FileList{{"/x/proj/src", "a.c", 1, md5}, {"/x/proj", "b", 2, md5}, {"/x//proj", "c", 3, "z"}})
    ASSERT_TRUE(builder.add(entry));
  EXPECT_EQ(builder.shared_components(), (std::vector<std::string>{"/", "x", "proj"}));
  Side side = builder.finish_uncut();
  std::vector<std::string> hashes;
  for (std::uint32_t i = 0; i < side.size(); ++i) hashes.emplace_back(side.hash(i));
  side.drop_leading(2);
  ASSERT_EQ(side.size(), 3u);
  EXPECT_EQ(side.path(0), "proj/src/a.c");
  EXPECT_EQ(side.path(1), "proj/b");
  EXPECT_EQ(side.path(2), "proj/c");
  for (std::uint32_t i = 0; i < side.size(); ++i) EXPECT_EQ(side.hash(i), hashes[i]) << i;
  // One size or another: the same checksum differs.
  EXPECT_NE(hashes[0], hashes[1]);
  // A path never loses its last name.
  SideBuilder one;
  ASSERT_TRUE(one.add({"a", "f", 1, md5}));
  Side short_side = one.finish_uncut();
  short_side.drop_leading(5);
  EXPECT_EQ(short_side.path(0), "f");
}

}  // namespace
}  // namespace arcela_core::tree::compare
