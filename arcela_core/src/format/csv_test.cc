// The fingerprint CSV file: the bytes written, what reading accepts, and
// the errors that name the record and line.
#include "format/csv.h"

#include <gtest/gtest.h>

#include "testing.h"

namespace arcela_core::format {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The exact text is checked as well as the round trip, because a writer and reader that shared a
// mistake would still agree with each other.
TEST(Csv, WritesExactBytesAndReadsThemBack) {
  TempDir dir;
  // The rows cover a plain name, a comma, quotes, a line break inside a name and the largest
  // 64-bit size. The backslash in the last folder needs no quoting.
  FileList list{{"src", "a.txt", 3, "764efa883dda1e11db47671c4a3bbd9e"},
                {"src/we,ird", "say \"hi\".txt", 0, "d41d8cd98f00b204e9800998ecf8427e"},
                {"c:\\win", "line\nbreak", 18446744073709551615u, "x"}};
  ASSERT_TRUE(write_file_list(dir / "f.csv", list));
  EXPECT_EQ(read_file(dir / "f.csv"),
            "folder,file,size,hash\n"
            "src,a.txt,3,764efa883dda1e11db47671c4a3bbd9e\n"
            "\"src/we,ird\",\"say \"\"hi\"\".txt\",0,d41d8cd98f00b204e9800998ecf8427e\n"
            "c:\\win,\"line\nbreak\",18446744073709551615,x\n");
  EXPECT_EQ(read_csv(dir / "f.csv").value(), list);
}

TEST(Csv, ColumnsByNameInAnyOrderWithExtrasAndCrlf) {
  TempDir dir;
  // The blank line between the two records must yield no row, and the comma before the last line
  // end must yield an empty folder.
  write_file(dir / "f.csv", "hash,extra,size,file,folder\r\nabc,zzz,12,a.txt,src\r\n\r\ndef,,0,\"b,c\",\r\n");
  auto list = read_csv(dir / "f.csv").value();
  EXPECT_EQ(list, (FileList{{"src", "a.txt", 12, "abc"}, {"", "b,c", 0, "def"}}));
}

TEST(Csv, ReadErrorsNameRecordAndLine) {
  TempDir dir;
  struct Case { std::string content, error; };
  for (const auto& c : std::vector<Case>{
           {"folder,file,size\nsrc,a,1\n", "CSV error: record 0 (line 1): missing field `hash`"},
           {"folder,file,size,hash,size\n", "CSV error: record 0 (line 1): duplicate field `size`"},
           {"folder,file,size,hash\nsrc,a,1,h\nsrc,b,1\n",
            "CSV error: record 2 (line 3): found record with 3 fields, but the header has 4 fields"},
           {"folder,file,size,hash\nsrc,a,12a,h\n", "CSV error: record 1 (line 2): field `size`: invalid unsigned integer \"12a\""},
           {"folder,file,size,hash\nsrc,a,-1,h\n", "CSV error: record 1 (line 2): field `size`: invalid unsigned integer \"-1\""},
           {"folder,file,size,hash\nsrc,a,1.5,h\n", "CSV error: record 1 (line 2): field `size`: invalid unsigned integer \"1.5\""},
           {"folder,file,size,hash\nsrc,a,18446744073709551616,h\n",
            "CSV error: record 1 (line 2): field `size`: invalid unsigned integer \"18446744073709551616\""},
           {"folder,file,size,hash\n\"multi\nline\",a,x,h\n",
            "CSV error: record 1 (line 2): field `size`: invalid unsigned integer \"x\""},
           {"folder,file,size,hash\n\"open,a,1,h\n", "CSV error: record 1 (line 2): unterminated quoted field"},
           {"folder,file,size,hash\n\"src\"x,a,1,h\n", "CSV error: record 1 (line 2): unexpected character after a quoted field"},
       }) {
    write_file(dir / "f.csv", c.content);
    auto r = read_csv(dir / "f.csv");
    // Stops the test here if the reading succeeded, since there would be no error to take a
    // message from below.
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().message(), c.error) << c.content;
  }
  // A failed open is passed on as the system's error, without the CSV prefix or a position.
  EXPECT_EQ(read_csv(dir / "missing.csv").error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace arcela_core::format
