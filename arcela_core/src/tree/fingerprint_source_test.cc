/*
 * Feeds small hand-built files to the fingerprint readers and compares both the rows returned and
 * the text printed. Most legacy cases build their lines with folder_line and file_line and pass
 * them through parse_legacy, which writes a temporary file and captures standard output around the
 * read. The last test goes through read_fingerprint instead, so that the choice between folder,
 * legacy file, archive and CSV is checked by its printed line as well as its rows. Expected lists
 * are compared whole, so the order of rows counts too.
 */
#include "tree/fingerprint_source.h"

#include <gtest/gtest.h>

#include "deposit/pack.h"
#include "testing.h"

namespace arcela_core::stats {
namespace {

using format::FileList;

using testing_support::TempDir;
using testing_support::write_file;

const std::string kZeros = "00000000000000000000000000000000";
// Besides serving as a plain file hash in the legacy lines, this is the checksum expected of the
// file holding just "a" that the folder and archive cases really read.
const std::string kHash = "0cc175b9c0f1b6a831c399e269772661";

struct Parsed {
  FileList list;
  std::string out;
};

// Capturing ends before the expectation runs, so a failure message is not swallowed. A failed read
// is reported and gives an empty list, letting the caller's own comparison go on.
Parsed parse_legacy(const std::string& content) {
  TempDir dir;
  write_file(dir / "old.fp", content);
  testing::internal::CaptureStdout();
  auto list = read_legacy_fingerprint(dir / "old.fp");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(list) << list.error().message();
  return {list.value_or(FileList{}), out};
}

// The zeros in the second field are what make the parser take the line as a folder. The name comes
// last because everything from the sixth field on belongs to it.
std::string folder_line(int level, const std::string& name) {
  return std::to_string(level) + " " + kZeros + " x x 0 " + name + "\n";
}
std::string file_line(int level, const std::string& name, const std::string& size = "1") {
  return std::to_string(level) + " " + kHash + " x x " + size + " " + name + "\n";
}

TEST(LegacyFingerprint, FoldersComeFromTheDirectoryStack) {
  struct Case {
    std::string name, content;
    FileList expected;
  };
  // A file at level n takes the names at levels 0 to n-1 as they stand. After a, b and then z at
  // level 0, the stack reads z, b: level 1 gives "z" and level 2 gives "z/b". With only level 0
  // set, level 2 joins "a" and an empty name into "a/".
  for (const auto& c : std::vector<Case>{
           {"trailing backslash dropped", folder_line(0, "proj\\") + file_line(1, "a.txt"),
            {{"proj", "a.txt", 1, kHash}}},
           {"backslashes inside dropped too", folder_line(0, "C:\\proj\\x") + file_line(1, "a.txt"),
            {{"C:projx", "a.txt", 1, kHash}}},
           {"two levels joined with a slash", folder_line(0, "a") + folder_line(1, "b") + file_line(2, "c"),
            {{"a/b", "c", 1, kHash}}},
           {"level 0 file has no folder", file_line(0, "top.txt"), {{"", "top.txt", 1, kHash}}},
           {"deeper names stay without effect",
            folder_line(0, "a") + folder_line(1, "b") + folder_line(0, "z") + file_line(1, "f") + file_line(2, "g"),
            {{"z", "f", 1, kHash}, {"z/b", "g", 1, kHash}}},
           {"a skipped level leaves an empty name", folder_line(0, "a") + file_line(2, "f"),
            {{"a/", "f", 1, kHash}}},
           {"file lines keep file order", file_line(0, "b") + file_line(0, "a"),
            {{"", "b", 1, kHash}, {"", "a", 1, kHash}}},
       }) {
    EXPECT_EQ(parse_legacy(c.content).list, c.expected) << c.name;
  }
}

// The name is the sixth field and all later ones joined by single spaces, so runs inside it shrink
// and trailing white space goes. White space before the level is skipped as well.
TEST(LegacyFingerprint, FieldsAreRebuiltFromWhiteSpaceRuns) {
  // Tab, no-break space, ideographic space and line separator all split.
  auto parsed = parse_legacy("0\t" + kHash + "\xC2\xA0x x 7   my  \t file\xE3\x80\x80name.txt  \n" + "  1 " +
                             kHash + " x x 8 lead\xE2\x80\xA8trail \n");
  EXPECT_EQ(parsed.list, (FileList{{"", "my file name.txt", 7, kHash}, {"", "lead trail", 8, kHash}}));
  EXPECT_EQ(parsed.out, "");
}

// An unreadable level counts as 0, which puts the file outside folder "d" instead of making the
// line malformed. Just one plus sign is removed, so "++1" fails; "4.5" and "1e3" fail because
// digits must reach the end of the text. The largest 64-bit value is kept, and one more becomes 0.
TEST(LegacyFingerprint, NumbersFallBackToZero) {
  struct Case {
    std::string level, size;
    std::string folder;
    std::uint64_t expected_size;
  };
  for (const auto& c : std::vector<Case>{
           {"1", "+42", "d", 42},
           {"+1", "007", "d", 7},
           {"x", "18446744073709551615", "", 18446744073709551615ull},
           {"-1", "18446744073709551616", "", 0},
           {"++1", "-3", "", 0},
           {"+", "4.5", "", 0},
           {"99999999999999999999", "1e3", "", 0},
       }) {
    auto parsed = parse_legacy(folder_line(0, "d") + c.level + " " + kHash + " x x " + c.size + " f\n");
    EXPECT_EQ(parsed.list, (FileList{{c.folder, "f", c.expected_size, kHash}})) << c.level << " " << c.size;
  }
}

// A folder line needs exactly the 32 zeros, so "0000" is still a file hash. The size on a folder
// line is ignored, and letter case in a hash is preserved.
TEST(LegacyFingerprint, HashIsTakenAsWrittenAndZerosMakeAFolder) {
  std::string upper = "0CC175B9C0F1B6A831C399E269772661";
  auto parsed = parse_legacy("0 " + kZeros + " x x 12345 dir\n1 " + upper + " x x 1 f\n1 0000 x x 1 g\n");
  EXPECT_EQ(parsed.list, (FileList{{"dir", "f", 1, upper}, {"dir", "g", 1, "0000"}}));
}

// A line of just CR LF is empty once its end is removed and is skipped silently, while one of
// blanks is not empty, has no fields and is reported. A percent sign starts a comment only as the
// very first character.
TEST(LegacyFingerprint, SkipsEmptyCommentAndMalformedLines) {
  std::string five = "0 " + kHash + " x x 1";
  std::string content = "% comment\n\n\r\n" + five + "\n \t \n %0 " + kHash + " x x 1 f\r\n" + file_line(0, "ok") +
                        "0 " + kHash + " x x 3 last";  // no final line end
  auto parsed = parse_legacy(content);
  EXPECT_EQ(parsed.list, (FileList{{"", "f", 1, kHash}, {"", "ok", 1, kHash}, {"", "last", 3, kHash}}))
      << "\" %0\" is a data line whose level is not a number";
  EXPECT_EQ(parsed.out, "Malformed line: " + five + "\nMalformed line:  \t \n");
}

// The stack has levels 0 to 19. A folder must fit one of them, but a file may have level 20, since
// it then uses all twenty names. The huge level parses as a number and must be refused before it
// is used as an index.
TEST(LegacyFingerprint, LevelsBeyondTheStackAreMalformed) {
  std::string deep;
  for (int level = 0; level < 20; ++level) deep += folder_line(level, "d" + std::to_string(level));
  std::string folder_20 = "20 " + kZeros + " x x 0 over";
  std::string file_21 = "21 " + kHash + " x x 1 f21";
  std::string huge = "18446744073709551615 " + kZeros + " x x 0 over";
  auto parsed = parse_legacy(deep + folder_20 + "\n" + file_21 + "\n" + huge + "\n" + file_line(20, "f20"));
  std::string folder = "d0";
  for (int level = 1; level < 20; ++level) folder += "/d" + std::to_string(level);
  EXPECT_EQ(parsed.list, (FileList{{folder, "f20", 1, kHash}}));
  EXPECT_EQ(parsed.out, "Malformed line: " + folder_20 + "\nMalformed line: " + file_21 +
                            "\nMalformed line: " + huge + "\n");
}

// The long line spans three blocks of 8192 bytes, so its pieces have to be appended in turn. The
// short line after it shows that reading resumes right behind the line feed.
TEST(LegacyFingerprint, LongLinesCrossTheReadBlock) {
  std::string name(20000, 'n');
  auto parsed = parse_legacy(file_line(0, "a") + file_line(0, name) + file_line(0, "b"));
  ASSERT_EQ(parsed.list.size(), 3u);
  EXPECT_EQ(parsed.list[1].file, name);
  EXPECT_EQ(parsed.list[2].file, "b");
}

// The valid first line does not survive the bad second one: the read gives an error and no partial
// list. A missing file is named in the message ahead of the system's text.
TEST(LegacyFingerprint, Errors) {
  TempDir dir;
  write_file(dir / "bad.fp", file_line(0, "ok") + file_line(0, "bad\xFF"));
  testing::internal::CaptureStdout();
  auto bad = read_legacy_fingerprint(dir / "bad.fp");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
  auto missing = read_legacy_fingerprint(dir / "missing.fp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Fingerprintbestand '" + (dir / "missing.fp").string() + "': No such file or directory (os error 2)");
}

TEST(ReadFingerprint, ChoosesTheSourceByPath) {
  TempDir dir;
  std::string csv = "folder,file,size,hash\nsrc,a.txt,1," + kHash + "\n";
  std::string legacy = file_line(0, "a.txt");
  write_file(dir / "tree/a.txt", "a");
  write_file(dir / "x.fp", legacy);
  write_file(dir / "..fp", legacy);
  write_file(dir / "x.FP", csv);
  write_file(dir / ".fp", csv);
  write_file(dir / "x.csv", csv);
  write_file(dir / "fp", csv);
  write_file(dir / "csv.zip", csv);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(deposit::zip_dir(dir / "tree", dir / "x.zip"));
  testing::internal::GetCapturedStdout();
  struct Case {
    std::string name, kind;
    FileList expected;
  };
  FileList from_csv = {{"src", "a.txt", 1, kHash}};
  FileList from_legacy = {{"", "a.txt", 1, kHash}};
  // The extension is compared with case and starts after the last dot, unless that dot comes
  // first: "..fp" has the extension "fp", while ".fp" and "fp" have none. The file "csv.zip" has
  // the right extension but starts with "fo", not "PK", so it falls through to CSV.
  for (const auto& c : std::vector<Case>{
           {"tree", "dir", {{(dir / "tree").string(), "a.txt", 1, kHash}}},
           {"x.fp", "fingerprint file", from_legacy},
           {"..fp", "fingerprint file", from_legacy},
           {"x.FP", "CSV file", from_csv},
           {".fp", "CSV file", from_csv},
           {"x.csv", "CSV file", from_csv},
           {"fp", "CSV file", from_csv},
           {"x.zip", "ZIP archive", {{"tree", "a.txt", 1, kHash}}},
           {"csv.zip", "CSV file", from_csv},
       }) {
    std::filesystem::path path = dir / c.name;
    testing::internal::CaptureStdout();
    // A new tally for each case, so the counts checked for the archive include nothing from
    // earlier reads.
    progress::Tally tally;
    auto list = read_fingerprint(path, 1, &tally);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(list) << c.name << ": " << list.error().message();
    EXPECT_EQ(*list, c.expected) << c.name;
    // An archive is inflated entry by entry: its bytes and files are counted as they are read.
    if (c.kind == "ZIP archive") {
      EXPECT_EQ(tally.files.load(), 1u);
      EXPECT_EQ(tally.bytes.load(), std::filesystem::file_size(path));
    }
    EXPECT_EQ(out, "Reading fingerprint from " + c.kind + ": " + path.string() + "\n");
  }
  // The source is announced before the file is opened, so both lines appear although both reads
  // fail.
  testing::internal::CaptureStdout();
  auto missing = read_fingerprint(dir / "missing.fp");
  auto missing_csv = read_fingerprint(dir / "missing");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Reading fingerprint from fingerprint file: " + (dir / "missing.fp").string() +
                "\nReading fingerprint from CSV file: " + (dir / "missing").string() + "\n");
  ASSERT_FALSE(missing);
  ASSERT_FALSE(missing_csv);
  EXPECT_EQ(missing_csv.error().message(),
            "Fingerprintbestand '" + (dir / "missing").string() + "': No such file or directory (os error 2)");
}

}  // namespace
}  // namespace arcela_core::stats
