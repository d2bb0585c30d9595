#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace arcela_core {
namespace {

Status write_text(OutputFile& out, std::string_view text) {
  return write_all(out.fd(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The names in `folder`, sorted: a temporary name left behind shows here.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using Names = std::vector<std::string>;

TEST(OutputFile, ReplacesALinkWithoutWritingThroughIt) {
  TempDir dir;
  write_file(dir / "elsewhere/target", "precious");
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "elsewhere/target", dir / "out/a.zip");
  fs::create_symlink(dir / "elsewhere/missing", dir / "out/b.zip");  // a dangling link is not followed either
  for (const char* name : {"a.zip", "b.zip"}) {
    auto out = OutputFile::create(dir / "out" / name);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(write_text(*out, "new"));
    ASSERT_TRUE(out->commit());
    EXPECT_FALSE(fs::is_symlink(dir / "out" / name)) << name;
    EXPECT_EQ(read_file(dir / "out" / name), "new") << name;
  }
  EXPECT_EQ(read_file(dir / "elsewhere/target"), "precious");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/missing"));
  EXPECT_EQ(names_in(dir / "out"), (Names{"a.zip", "b.zip"}));
}

// Whoever holds the old file, by another name or an open descriptor, keeps
// the old bytes; a private file is the owner's alone from its creation.
TEST(OutputFile, NewInodeWithItsOwnMode) {
  TempDir dir;
  write_file(dir / "other-name", "old key");
  ::chmod((dir / "other-name").c_str(), 0644);
  fs::create_hard_link(dir / "other-name", dir / "private.key");
  int held = ::open((dir / "private.key").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  auto out = OutputFile::create(dir / "private.key", 0600);
  ASSERT_TRUE(out);
  EXPECT_EQ(mode_of(dir / names_in(dir.path())[0]), 0600u);  // the temporary file, before a byte is written
  ASSERT_TRUE(write_text(*out, "new key"));
  ASSERT_TRUE(out->commit(true));
  EXPECT_EQ(read_file(dir / "private.key"), "new key");
  EXPECT_EQ(mode_of(dir / "private.key"), 0600u);
  EXPECT_EQ(read_file(dir / "other-name"), "old key");
  char seen[16] = {};
  EXPECT_EQ(::read(held, seen, sizeof seen), 7);
  EXPECT_EQ(std::string(seen), "old key");
  ::close(held);

  mode_t old_mask = ::umask(027);
  auto shared = OutputFile::create(dir / "public.key");
  ::umask(old_mask);
  ASSERT_TRUE(shared && shared->commit());
  EXPECT_EQ(mode_of(dir / "public.key"), 0640u);
}

// A failed step after writing started leaves what was written under the
// final name; discard leaves the final name as it was. Neither leaves a
// temporary name behind.
TEST(OutputFile, UnfinishedAndDiscarded) {
  TempDir dir;
  write_file(dir / "kept.zip", "old");
  write_file(dir / "dropped.zip", "old");
  {
    auto out = OutputFile::create(dir / "kept.zip");
    ASSERT_TRUE(out && write_text(*out, "part"));
    auto discarded = OutputFile::create(dir / "dropped.zip");
    ASSERT_TRUE(discarded && write_text(*discarded, "part"));
    discarded->discard();
    EXPECT_EQ(names_in(dir.path()).size(), 3u);  // the two finals and one temporary file
  }
  EXPECT_EQ(read_file(dir / "kept.zip"), "part");
  EXPECT_EQ(read_file(dir / "dropped.zip"), "old");
  EXPECT_EQ(names_in(dir.path()), (Names{"dropped.zip", "kept.zip"}));
}

TEST(OutputFile, Failures) {
  TempDir dir;
  fs::create_directories(dir / "a folder");
  EXPECT_EQ(OutputFile::create(dir / "a folder").error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), (Names{"a folder"}));
  EXPECT_EQ(OutputFile::create(dir / "missing/x.zip").error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(OutputFile::create(dir / "a folder/").error().message(), "Is a directory (os error 21)");
  // A final name of NAME_MAX bytes still gets a temporary name that fits.
  std::string longest(255, 'n');
  auto long_out = OutputFile::create(dir / longest);
  ASSERT_TRUE(long_out && long_out->commit());
  EXPECT_TRUE(fs::exists(dir / longest));
}

// A device node itself at the final name is written in place and stays; one
// behind a link is not written to. Making a node needs root.
TEST(OutputFile, DeviceAtTheFinalName) {
  TempDir dir;
  if (::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  fs::create_symlink(dir / "full", dir / "linked");
  for (const char* name : {"full", "linked"}) {
    auto out = OutputFile::create(dir / name);
    ASSERT_TRUE(out) << name;
    auto written = write_text(*out, "bytes");
    EXPECT_EQ(written ? "" : written.error().message(), name == std::string("full") ? "No space left on device (os error 28)" : "") << name;
    ASSERT_TRUE(out->commit()) << name;
  }
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / "full")));
  EXPECT_EQ(read_file(dir / "linked"), "bytes");
  EXPECT_EQ(names_in(dir.path()), (Names{"full", "linked"}));
}

TEST(FileWriter, WritesThroughTheOutputFile) {
  TempDir dir;
  write_file(dir / "target", "precious");
  fs::create_symlink(dir / "target", dir / "list.csv");
  auto writer = FileWriter::create(dir / "list.csv", 4);
  ASSERT_TRUE(writer);
  for (const char* piece : {"ab", "cde", "fghijk", "l"}) ASSERT_TRUE(writer->write(piece));
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(read_file(dir / "list.csv"), "abcdefghijkl");
  EXPECT_EQ(read_file(dir / "target"), "precious");
}

}  // namespace
}  // namespace arcela_core
