/*
 * Checks the path rules with tables of cases, mostly naming the style outright so that the Windows
 * rules are tested on POSIX and the other way round. Only the round trip at the end depends on the
 * platform of the build. Each table check prints its input on failure, which identifies the row.
 */
#include "system/path.h"

#include <optional>

#include <gtest/gtest.h>

namespace arcela_core::system {
namespace {

constexpr PathStyle kPosix = PathStyle::posix;
constexpr PathStyle kWindows = PathStyle::windows;

TEST(Path, JoinsAsEachPlatformDoes) {
  struct Case {
    PathStyle style;
    std::string_view folder, name, joined;
  };
  // The rows with "src/" in the Windows style show that a separator already there is kept as it
  // is: join adds one only where the folder ends in none, and never turns "/" into a backslash.
  const Case cases[] = {
      {kPosix, "src", "a.txt", "src/a.txt"},
      {kPosix, "src/", "a.txt", "src/a.txt"},
      {kPosix, "", "a.txt", "a.txt"},
      {kPosix, "src", "/abs/a.txt", "/abs/a.txt"},
      {kPosix, "src", "a\\b.txt", "src/a\\b.txt"},  // a backslash is part of a name
      {kWindows, "src", "a.txt", "src\\a.txt"},
      {kWindows, ".\\src", "a.txt", ".\\src\\a.txt"},
      {kWindows, "src/", "a.txt", "src/a.txt"},
      {kWindows, "src\\", "a.txt", "src\\a.txt"},
      {kWindows, "", "a.txt", "a.txt"},
      {kWindows, "C:", "a.txt", "C:a.txt"},  // the drive's current folder
      {kWindows, "C:\\", "a.txt", "C:\\a.txt"},
      {kWindows, "C:\\work", "D:\\x.txt", "D:\\x.txt"},
      {kWindows, "C:\\work", "\\x.txt", "C:\\x.txt"},  // rooted: keeps the drive only
      {kWindows, "C:\\work", "D:x.txt", "D:x.txt"},
      {kWindows, "a/b", "\\\\server\\share\\x", "\\\\server\\share\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(join(c.folder, c.name, c.style), c.joined) << c.folder << " + " << c.name;
}

TEST(Path, PrefixesRootsAndAbsolutePaths) {
  struct Case {
    PathStyle style;
    std::string_view path;
    std::size_t prefix;
    bool absolute;
  };
  // The prefix lengths can be counted by hand: "\\srv\share" is 2 + 3 + 1 + 5 = 11, and
  // "\\?\UNC\srv\share" is 4 + 4 + 3 + 1 + 5 = 17. "C:work" has a prefix and yet is not absolute,
  // since no separator follows the drive.
  const Case cases[] = {
      {kPosix, "/work", 0, true},      {kPosix, "C:\\work", 0, false},   {kPosix, "work", 0, false},
      {kWindows, "C:\\work", 2, true}, {kWindows, "c:/work", 2, true},   {kWindows, "C:work", 2, false},
      {kWindows, "C:", 2, false},      {kWindows, "\\work", 0, false},   {kWindows, "work\\a", 0, false},
      {kWindows, "\\\\srv\\share\\a", 11, true},
      {kWindows, "\\\\?\\C:\\long", 6, true},
      {kWindows, "\\\\?\\UNC\\srv\\share\\a", 17, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefix_length(c.path, c.style), c.prefix) << c.path;
    EXPECT_EQ(is_absolute(c.path, c.style), c.absolute) << c.path;
  }
}

TEST(Path, LastNameOfFoldersAndRoots) {
  struct Case {
    PathStyle style;
    std::string_view path, name;
  };
  // In the POSIX style "C:\work\proj" holds no separator and is one name. A share alone is all
  // prefix, so it has no last name.
  const Case cases[] = {
      {kPosix, "/work/proj", "proj"},      {kPosix, "/work/proj/", "proj"},  {kPosix, "proj/.", "proj"},
      {kPosix, "/", ""},                   {kPosix, "a/..", ""},             {kPosix, "C:\\work\\proj", "C:\\work\\proj"},
      {kWindows, "C:\\work\\proj", "proj"}, {kWindows, "C:\\work\\proj\\", "proj"}, {kWindows, "C:/work/proj", "proj"},
      {kWindows, "C:\\", ""},              {kWindows, "C:", ""},             {kWindows, "C:proj", "proj"},
      {kWindows, "\\\\srv\\share", ""},     {kWindows, "\\\\srv\\share\\proj", "proj"},
  };
  for (const Case& c : cases) EXPECT_EQ(last_name(c.path, c.style), c.name) << c.path;
}

// Writing to such a name on Windows writes to the device; on POSIX they are
// ordinary names.
TEST(Path, DeviceNamesOfWindows) {
  // The rows vary case, extension, trailing spaces and digit form. "aux .zip" is cut at the dot to
  // "aux " and then loses its space.
  const std::string_view devices[] = {"aux",     "AUX",      "Aux.txt", "nul",      "NUL.tar.gz", "con",
                                      "prn.zip", "com1",     "COM9.csv", "lpt1",    "LPT9.json",  "conin$",
                                      "CONOUT$", "aux .zip", "nul ",    "com\xC2\xB9", "lpt\xC2\xB3.txt"};
  for (std::string_view name : devices) {
    EXPECT_TRUE(is_device_name(name, kWindows)) << name;
    EXPECT_FALSE(is_device_name(name, kPosix)) << name;
  }
  // Near misses: ".aux" has nothing before its first dot, "com10" has a digit too many, and
  // "com\xC2\xB4" shares only its first byte with the superscript digits.
  const std::string_view names[] = {"auxiliary", "aux1", "com0", "com10", "lpt", "com", "nul_", "xaux", ".aux",
                                    "proj",      "",     "console.txt", "com\xC2\xB4"};
  for (std::string_view name : names) EXPECT_FALSE(is_device_name(name, kWindows)) << name;
}

TEST(Path, CharactersWindowsAllowsInNoName) {
  struct Case {
    std::string_view name;
    std::optional<char> forbidden;
  };
  // "map \xC3\xA9" guards the unsigned comparison: as signed values its last two bytes would lie
  // below 0x20 and be refused. In "<x>" the first of two forbidden characters is the one reported.
  const Case cases[] = {{"proj.zip", std::nullopt}, {"map \xC3\xA9", std::nullopt}, {"a|b", '|'},
                        {"a:b.zip", ':'},           {"wat?", '?'},              {"x*", '*'},
                        {"<x>", '<'},               {"\"x\"", '"'},           {"tab\there", '\t'}};
  for (const Case& c : cases) {
    EXPECT_EQ(forbidden_character(c.name, kWindows), c.forbidden) << c.name;
    EXPECT_EQ(forbidden_character(c.name, kPosix), std::nullopt) << c.name;
  }
}

TEST(Path, TextAndNativePathRoundTrip) {
  // Written as byte escapes, so the test does not depend on the encoding the compiler assumes for
  // the source.
  const std::string text = "map/\xC3\xA9\xC3\xA9n/bestand.txt";  // non-ASCII, UTF-8
  EXPECT_EQ(path_text(native_path(text)), text);
}

}  // namespace
}  // namespace arcela_core::system
