/*
 * Table tests for two name helpers: file_stem, from which decrypt_object derives the archive's
 * name, and is_plain_file_name.
 */
#include "cmd/decrypt_object.h"

#include <gtest/gtest.h>

#include "cmd/from_announcement.h"
#include "system/path.h"

namespace arcela::cmd {
namespace {

TEST(DecryptStem, LastComponentBeforeItsLastDot) {
  struct Case {
    std::string name;
    std::optional<std::string> stem;
  };
  // The cut is at the last dot of the last component: "a.b.bin" has it at index 3 and gives "a.b",
  // while ".bin" has it at index 0 and stays whole.
  for (const auto& c : std::vector<Case>{
           {"delivery.bin", "delivery"},
           {"a.b.bin", "a.b"},
           {"archive", "archive"},
           {".bin", ".bin"},
           {"dir/x.bin", "x"},
           {"dir.d/x", "x"},
           {"x.bin/", "x"},
           {"x.", "x"},
           {"", std::nullopt},
           {"..", std::nullopt},
           {"a/..", std::nullopt},
           {".", std::nullopt},
           {"/", std::nullopt},
       }) {
    EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
  }
}

TEST(FromAnnouncementNames, OnlyPlainFileNames) {
  for (std::string name : {"proj", "proj.v2", "..x", "x..", "with space", "\xc3\xa9"})
    EXPECT_TRUE(from_announcement::is_plain_file_name(name)) << name;
  // The explicit length 3 keeps the NUL inside the name; built from the literal alone, the string
  // would end after "a".
  for (std::string name : std::vector<std::string>{"", ".", "..", "../x", "a/b", "/abs", "a\\b", std::string("a\0b", 3), "x/"})
    EXPECT_FALSE(from_announcement::is_plain_file_name(name)) << name;
  // A colon leads elsewhere on Windows only ("C:x", a stream "x:y").
  for (std::string name : {"C:x", "x:y"})
    EXPECT_EQ(from_announcement::is_plain_file_name(name),
              arcela_core::system::kNativeStyle == arcela_core::system::PathStyle::posix)
        << name;
}

}  // namespace
}  // namespace arcela::cmd
