// The archive writer's bytes against those libzip wrote for the same entries
// in earlier releases, and the stream it hands on against its file.
#include "format/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "stream/file.h"
#include "libzip_writer.h"
#include "testing.h"

namespace arcela_core::format {
namespace {

namespace fs = std::filesystem;
using testing_support::random_text;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Equals the writer's kHeld, so the sizes around it test both ways of reading: up to 1 MiB a file
// is read once into memory, one byte more and it is read twice in blocks.
constexpr std::size_t kMiB = 1048576;

struct Collected : stream::ByteSink {
  std::string bytes;
  Status put(std::span<const std::uint8_t> more) override {
    // The bytes are copied because the writer reuses its buffers for the next header or block.
    bytes.append(more.begin(), more.end());
    return {};
  }
};

struct File {
  std::string name;
  std::size_t size;
};

struct Case {
  std::string what;
  std::vector<File> files;
  std::size_t repeat = 1;  ///< each file entered this many times, under numbered names
};

TEST(ZipWriter, WritesLibzipsBytes) {
  const std::vector<Case> cases = {
      {"no entry", {}},
      {"empty file", {{"p/empty", 0}}},
      {"non-ASCII name", {{"p/\xc3\xa9t\xc3\xa9.txt", 10}, {"p/a\x01.txt", 5}}},
      {"around 1 MiB", {{"p/a", kMiB - 1}, {"p/b", kMiB}, {"p/c", kMiB + 1}}},
      {"several MiB", {{"p/sub/big", 5 * kMiB + 3}, {"p/z", 1}}},
      {"65,535 entries", {{"p/f", 0}}, 65535},
      {"65,536 entries: ZIP64 end records", {{"p/f", 3}}, 65536},
  };
  const DosTime when = DosTime::utc(1700000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::pair<std::string, fs::path>> entries;
    unsigned seed = 1;
    for (const File& f : c.files) {
      fs::path path = dir / ("file" + std::to_string(seed));
      write_file(path, random_text(f.size, seed++));
      for (std::size_t i = 0; i < c.repeat; ++i)
        entries.emplace_back(c.repeat == 1 ? f.name : f.name + std::to_string(i), path);
    }
    auto size_of = [](const fs::path& path) { return static_cast<std::uint64_t>(fs::file_size(path)); };

    stream::UniqueFd theirs_fd(::open((dir / "libzip.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto theirs = testing_support::LibzipWriter::open(theirs_fd.get(), when);
    ASSERT_TRUE(theirs);
    for (const auto& [name, path] : entries) ASSERT_TRUE(theirs->add(name, path, size_of(path)));
    ASSERT_TRUE(theirs->finish());

    std::string expected = read_file(dir / "libzip.zip");
    // Read in turn, and on threads a run of small files at a time.
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      auto ours = ZipWriter::open(when);
      ASSERT_TRUE(ours);
      for (const auto& [name, path] : entries) ASSERT_TRUE(ours->add(name, path, size_of(path)));
      Collected stream;
      auto finished = ours->write(stream, threads);
      ASSERT_TRUE(finished) << finished.error().report();

      const std::string& written = stream.bytes;
      ASSERT_EQ(written.size(), expected.size());
      EXPECT_TRUE(written == expected) << "first difference at "
                                       << std::mismatch(written.begin(), written.end(), expected.begin()).first -
                                              written.begin();
      EXPECT_EQ(ours->size(), written.size());
    }
  }
}

// Files read ahead on several threads fail as they would in turn: of two
// that are gone, the one first in the archive is named, also when a large
// file read in turn stands between runs of small ones.
TEST(ZipWriter, FirstFailureInArchiveOrder) {
  TempDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 2000; ++i) {
    files.push_back(dir / ("f" + std::to_string(i)));
    write_file(files.back(), random_text(i % 700, i + 1));
  }
  write_file(dir / "big", random_text(2 * kMiB + 5, 7));
  const std::string gone_first = (dir / "f1500").string();
  for (unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    write_file(dir / "f1500", "x");
    write_file(dir / "f1900", "y");
    auto archive = ZipWriter::open(DosTime{});
    ASSERT_TRUE(archive);
    for (std::size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(archive->add("p/f" + std::to_string(i), files[i].string(), fs::file_size(files[i])));
      if (i == 1000) {
        ASSERT_TRUE(archive->add("p/big", (dir / "big").string(), 2 * kMiB + 5));
      }
    }
    fs::remove(dir / "f1900");
    fs::remove(dir / "f1500");
    Collected stream;
    auto status = archive->write(stream, threads);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().report(),
              Error("File '" + gone_first + "' changed while it was archived", {"No such file or directory (os error 2)"})
                  .report());
  }
}

}  // namespace
}  // namespace arcela_core::format
