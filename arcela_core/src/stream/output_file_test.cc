#include "stream/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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

namespace arcela_core::stream {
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

unsigned mode_of_fd(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_mode & 07777;
}

// Whoever holds the old file, by another name or an open descriptor, keeps
// the old bytes. The new file is its owner's alone while it is written, and
// gets its mode, less the umask of that moment, when it is put in place.
TEST(OutputFile, NewInodeWithItsOwnMode) {
  TempDir dir;
  write_file(dir / "other-name", "old key");
  ::chmod((dir / "other-name").c_str(), 0644);
  fs::create_hard_link(dir / "other-name", dir / "private.key");
  int held = ::open((dir / "private.key").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  auto out = OutputFile::create(dir / "private.key", 0600);
  ASSERT_TRUE(out);
  EXPECT_EQ(mode_of_fd(out->fd()), 0600u);
  ASSERT_TRUE(out->write({reinterpret_cast<const std::uint8_t*>("new key"), 7}));
  ASSERT_TRUE(out->commit(true));
  EXPECT_EQ(read_file(dir / "private.key"), "new key");
  EXPECT_EQ(mode_of(dir / "private.key"), 0600u);
  EXPECT_EQ(read_file(dir / "other-name"), "old key");
  char seen[16] = {};
  EXPECT_EQ(::read(held, seen, sizeof seen), 7);
  EXPECT_EQ(std::string(seen), "old key");
  ::close(held);

  for (auto create : {&OutputFile::create, &OutputFile::create_named}) {
    auto shared = create(dir / "public.key", 0666);
    ASSERT_TRUE(shared);
    EXPECT_EQ(mode_of_fd(shared->fd()), 0600u);
    mode_t old_mask = ::umask(027);
    auto committed = shared->commit();
    ::umask(old_mask);
    ASSERT_TRUE(committed);
    EXPECT_EQ(mode_of(dir / "public.key"), 0640u);
  }
}

// A file dropped uncommitted (a step failed) or discarded leaves the final
// name as it was, and no other name behind; unnamed or named alike.
TEST(OutputFile, UnfinishedAndDiscardedLeaveTheOldFile) {
  for (auto create : {&OutputFile::create, &OutputFile::create_named}) {
    TempDir dir;
    write_file(dir / "dropped.zip", "old");
    write_file(dir / "discarded.zip", "old");
    {
      auto dropped = create(dir / "dropped.zip", 0666);
      ASSERT_TRUE(dropped && write_text(*dropped, "part"));
      auto discarded = create(dir / "discarded.zip", 0666);
      ASSERT_TRUE(discarded && write_text(*discarded, "part"));
      discarded->discard();
      EXPECT_EQ(read_file(dir / "dropped.zip"), "old");
    }
    EXPECT_EQ(read_file(dir / "dropped.zip"), "old");
    EXPECT_EQ(read_file(dir / "discarded.zip"), "old");
    EXPECT_EQ(names_in(dir.path()), (Names{"discarded.zip", "dropped.zip"}));
  }
}

// Where there are no unnamed files, the temporary name shows while the file
// is written. One that a killed run left (its lock gone with it) is removed
// by the next file of the same name; one that a live writer holds is not,
// nor anything else in the folder.
TEST(OutputFile, NamedTemporariesOfKilledRunsAreRemoved) {
  TempDir dir;
  // A run killed while writing: its process ends without any clean-up.
  auto killed = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto out = OutputFile::create_named(dir / "proj.zip");
      if (!out || !write_text(*out, "partial")) ::_exit(1);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  killed();
  killed();
  write_file(dir / ".proj.zip.mine.tmp", "not a temporary");
  write_file(dir / ".other.zip.aaaaaaaaaaaa.tmp", "another output's");
  ASSERT_EQ(names_in(dir.path()).size(), 3u);  // the second killed run removed the first one's

  // A live writer in another process, holding its lock.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t live = ::fork();
  if (live == 0) {
    auto out = OutputFile::create_named(dir / "proj.zip");
    char byte = out ? 'y' : 'n';
    [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
    [[maybe_unused]] auto r = ::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  Names with_live = names_in(dir.path());
  ASSERT_EQ(with_live.size(), 3u);  // the live writer removed the two stale ones

  auto out = OutputFile::create(dir / "proj.zip");
  ASSERT_TRUE(out && write_text(*out, "whole") && out->commit());
  Names after = names_in(dir.path());
  after.erase(std::remove(after.begin(), after.end(), "proj.zip"), after.end());
  EXPECT_EQ(after, with_live);  // the live one stays
  byte = 'x';
  ASSERT_EQ(::write(done[1], &byte, 1), 1);
  ::waitpid(live, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  // Its writer gone, the next run removes it.
  auto again = OutputFile::create(dir / "proj.zip");
  ASSERT_TRUE(again && again->commit());
  EXPECT_EQ(names_in(dir.path()), (Names{".other.zip.aaaaaaaaaaaa.tmp", ".proj.zip.mine.tmp", "proj.zip"}));
  EXPECT_EQ(read_file(dir / "proj.zip"), "");
}

// An interrupted run: every temporary name goes, the outputs in flight are
// named in the order they were made, and nothing is put in place after.
// In a child process, since nothing can be committed there afterwards.
TEST(OutputFile, AbandonedOutputsLeaveNothing) {
  TempDir dir;
  write_file(dir / "a.bin", "old");
  EXPECT_EXIT(
      {
        auto named = OutputFile::create_named(dir / "a.bin");
        auto unnamed = OutputFile::create(dir / "b.csv");
        auto committed = OutputFile::create(dir / "c.json");
        if (!named || !unnamed || !committed || !committed->commit()) ::_exit(2);
        if (!write_text(*named, "new") || names_in(dir.path()).size() != 3) ::_exit(3);
        auto paths = abandon_outputs();
        if (paths != std::vector<fs::path>{dir / "a.bin", dir / "b.csv"}) ::_exit(4);
        if (names_in(dir.path()) != Names{"a.bin", "c.json"} || read_file(dir / "a.bin") != "old") ::_exit(5);
        if (unnamed->commit() || names_in(dir.path()) != Names{"a.bin", "c.json"}) ::_exit(6);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A group whose third output cannot be put in place (a non-empty folder
// took its name after it was created): the two before it are put back, the
// same files under the same names, a name that held nothing holds nothing
// again, and no temporary is left. The next group commits whole.
TEST(CommitTogether, AFailureMidwayPutsTheEarlierFilesBack) {
  for (auto create : {&OutputFile::create, &OutputFile::create_named}) {
    TempDir dir;
    write_file(dir / "a.zip", "old a");
    write_file(dir / "b.bin", "old b");
    write_file(dir / "c.csv", "old c");
    fs::create_hard_link(dir / "b.bin", dir / "b.other");
    ::chmod((dir / "a.zip").c_str(), 0640);
    const ino_t a = inode_of(dir / "a.zip"), b = inode_of(dir / "b.bin");
    std::vector<OutputFile> outputs;
    for (const char* name : {"a.zip", "b.bin", "c.csv", "d.json"}) {
      auto out = create(dir / name, 0666);
      ASSERT_TRUE(out && write_text(*out, std::string("new ") + name)) << name;
      outputs.push_back(std::move(*out));
    }
    fs::remove(dir / "c.csv");
    write_file(dir / "c.csv/inside", "someone's");
    std::vector<OutputFile*> group;
    for (OutputFile& out : outputs) group.push_back(&out);
    auto committed = commit_together(group);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(),
              "Schrijven naar '" + (dir / "c.csv").string() + "' mislukt: Is a directory (os error 21)");
    EXPECT_EQ(names_in(dir.path()), (Names{"a.zip", "b.bin", "b.other", "c.csv"}));
    EXPECT_EQ(read_file(dir / "a.zip"), "old a");
    EXPECT_EQ(inode_of(dir / "a.zip"), a);
    EXPECT_EQ(mode_of(dir / "a.zip"), 0640u);
    EXPECT_EQ(read_file(dir / "b.bin"), "old b");
    EXPECT_EQ(inode_of(dir / "b.bin"), b);
    EXPECT_EQ(read_file(dir / "c.csv/inside"), "someone's");
    // The group is dropped whole.
    EXPECT_FALSE(outputs[0].commit());
    EXPECT_EQ(read_file(dir / "a.zip"), "old a");

    fs::remove_all(dir / "c.csv");
    std::vector<OutputFile> again;
    group.clear();
    for (const char* name : {"a.zip", "b.bin", "c.csv", "d.json"}) {
      auto out = create(dir / name, 0666);
      ASSERT_TRUE(out && write_text(*out, std::string("new ") + name)) << name;
      again.push_back(std::move(*out));
    }
    for (OutputFile& out : again) group.push_back(&out);
    ASSERT_TRUE(commit_together(group, true));
    EXPECT_EQ(names_in(dir.path()), (Names{"a.zip", "b.bin", "b.other", "c.csv", "d.json"}));
    for (const char* name : {"a.zip", "b.bin", "c.csv", "d.json"})
      EXPECT_EQ(read_file(dir / name), std::string("new ") + name);
    EXPECT_EQ(read_file(dir / "b.other"), "old b");
  }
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
// A hold is taken on a regular file at the final name only. It keeps the
// replaced file, no longer linked, until it is let go, and the commit goes
// on as without it.
TEST(OutputFile, HoldOnTheReplacedFile) {
  TempDir dir;
  write_file(dir / "old.zip", "old");
  write_file(dir / "elsewhere", "precious");
  fs::create_symlink(dir / "elsewhere", dir / "linked.zip");
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  for (const char* name : {"absent.zip", "linked.zip", "fifo.zip"}) {
    auto out = OutputFile::create(dir / name);
    ASSERT_TRUE(out) << name;
    EXPECT_LT(out->hold_replaced().get(), 0) << name;
  }
  auto out = OutputFile::create(dir / "old.zip");
  ASSERT_TRUE(out);
  UniqueFd hold = out->hold_replaced();
  ASSERT_GE(hold.get(), 0);
  ASSERT_TRUE(write_text(*out, "new"));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(read_file(dir / "old.zip"), "new");
  struct stat held {};
  ASSERT_EQ(::fstat(hold.get(), &held), 0);
  EXPECT_EQ(held.st_nlink, 0u);
  EXPECT_EQ(held.st_size, 3);
  std::vector<UniqueFd> holds;
  holds.push_back(std::move(hold));
  holds.push_back(UniqueFd());
  let_go(std::move(holds));
  EXPECT_EQ(read_file(dir / "elsewhere"), "precious");
}

TEST(OutputFile, DeviceAtTheFinalName) {
  TempDir dir;
  if (::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  fs::create_symlink(dir / "full", dir / "linked");
  for (const char* name : {"full", "linked"}) {
    auto out = OutputFile::create(dir / name);
    ASSERT_TRUE(out) << name;
    auto written = out->write({reinterpret_cast<const std::uint8_t*>("bytes"), 5});
    EXPECT_EQ(written ? "" : written.error().message(),
              name == std::string("full")
                  ? "Schrijven naar '" + (dir / "full").string() + "' mislukt: No space left on device (os error 28)"
                  : "")
        << name;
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
  auto out = OutputFile::create(dir / "list.csv");
  ASSERT_TRUE(out);
  FileWriter writer(*out, 4);
  for (const char* piece : {"ab", "cde", "fghijk", "l"}) ASSERT_TRUE(writer.write(piece));
  ASSERT_TRUE(writer.flush());
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(read_file(dir / "list.csv"), "abcdefghijkl");
  EXPECT_EQ(read_file(dir / "target"), "precious");
}

}  // namespace
}  // namespace arcela_core::stream
