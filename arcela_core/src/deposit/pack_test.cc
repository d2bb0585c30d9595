#include "deposit/pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "stream/file.h"
#include "format/zip_writer.h"
#include "testing.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

namespace arcela_core::deposit {
namespace {

using format::DosTime;
using format::ZipWriter;
using format::FileList;

using testing_support::read_file;  // not the library's

// One central directory entry as `zipinfo -v` shows it.
struct Info {
  std::string name;
  std::map<std::string, std::string> fields;
  const std::string& operator[](const std::string& key) const { return fields.at(key); }
};

std::vector<Info> zipinfo(const fs::path& zip) {
  auto r = run_program("zipinfo", {"-v", zip.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<Info> entries;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Central directory entry #")) {
      std::getline(in, line);  // dashes
      std::getline(in, line);  // blank
      std::getline(in, line);
      entries.push_back({line.substr(2), {}});
    } else if (!entries.empty() && line.size() > 2 && line.find(':') != std::string::npos) {
      std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      entries.back().fields[line.substr(2, colon - 2)] = value;
    }
  }
  return entries;
}

std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

struct LocalHeader {
  std::uint16_t flags, time, date, extra_length;
};

// The local headers of an archive, in file order.
std::vector<LocalHeader> local_headers(const std::string& zip) {
  std::vector<LocalHeader> headers;
  std::size_t at = 0;
  while (zip.compare(at, 4, "PK\3\4") == 0) {
    LocalHeader h{u16(zip, at + 6), u16(zip, at + 10), u16(zip, at + 12), u16(zip, at + 28)};
    headers.push_back(h);
    std::uint32_t size = u16(zip, at + 18) | static_cast<std::uint32_t>(u16(zip, at + 20)) << 16;
    at += 30 + u16(zip, at + 26) + h.extra_length + size;
  }
  return headers;
}

std::vector<std::string> names(const std::vector<Info>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// A folder's names in the order the system lists them, as the walk meets them.
void read_children(const fs::path& dir, std::vector<std::string>& children) {
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") children.push_back(e->d_name);
  closedir(d);
}

// The walk as a plain recursion: what zip_dir must print and store.
void expected_walk(const fs::path& dir, const std::string& name, std::string& lines,
                   std::vector<std::string>& files) {
  lines += "   Adding directory: " + name + "\n";
  std::vector<std::string> children;
  ASSERT_NO_FATAL_FAILURE(read_children(dir, children));
  for (const auto& child : children) {
    fs::path path = dir / child;
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (fs::is_directory(status)) {
      if (fs::is_symlink(fs::symlink_status(path))) lines += "   Adding directory: " + name + "/" + child + "\n";
      else expected_walk(path, name + "/" + child, lines, files);
    } else if (fs::is_regular_file(status)) {
      files.push_back(name + "/" + child);
    }
  }
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

void sparse_file(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

struct ZipRun {
  Status status;
  std::string out;
};

// With 2 `threads` the source is looked at ahead of the walk (and the
// archive's file served) on threads of their own.
ZipRun run_zip(const fs::path& source, const fs::path& archive, std::optional<std::time_t> begun = {},
               unsigned threads = 1) {
  ::testing::internal::CaptureStdout();
  Status status = zip_dir(source, archive, begun.value_or(std::time(nullptr)), {}, {.threads = threads});
  return {status, ::testing::internal::GetCapturedStdout()};
}

class ZipDirTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path proj = dir / "proj";
  fs::path zip = dir / "proj.zip";
};

TEST_F(ZipDirTest, StoresEveryFileWithFixedProperties) {
  write_file(proj / "a.txt", "alpha\n");
  write_file(proj / "sub" / "b.txt", "");
  write_file(proj / "sub" / "deep" / "c.bin", random_bytes(3 * 131072 + 17, 1));  // crosses read blocks
  write_file(proj / "sub" / "\xc3\xa9t\xc3\xa9.txt", "utf-8 name");
  fs::create_directories(proj / "empty" / "deeper");
  write_file(proj / "z.txt", "z");

  std::time_t before = std::time(nullptr);
  auto r = run_zip(proj, zip);
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(r.status) << r.status.error().report();

  std::string lines;
  std::vector<std::string> files;
  expected_walk(proj, "proj", lines, files);
  EXPECT_EQ(r.out, lines);
  auto entries = zipinfo(zip);
  EXPECT_EQ(names(entries), files);

  auto test = run_program("unzip", {"-t", zip.string()});
  EXPECT_EQ(test.exit_code, 0) << test.out;
  for (const auto& e : entries) {
    EXPECT_EQ(e["compression method"], "none (stored)") << e.name;
    EXPECT_EQ(e["file system or operating system of origin"], "Unix");
    EXPECT_EQ(e["Unix file attributes (100755 octal)"], "-rwxr-xr-x");
    EXPECT_EQ(e["length of extra field"], "0 bytes");
    EXPECT_EQ(e["extended local header"], "no");
    EXPECT_EQ(e["minimum software version required to extract"], "1.0");  // no ZIP64
    auto content = run_program("unzip", {"-p", zip.string(), e.name});
    EXPECT_EQ(content.out, read_file(dir / e.name)) << e.name;
  }

  // One UTC date and time for all, taken when the archive was begun.
  std::string bytes = read_file(zip);
  auto headers = local_headers(bytes);
  ASSERT_EQ(headers.size(), files.size());
  std::tm low{}, high{};
  gmtime_r(&before, &low);
  gmtime_r(&after, &high);
  for (const auto& h : headers) {
    EXPECT_EQ(h.extra_length, 0);
    EXPECT_EQ(h.flags & ~0x0800, 0);
    EXPECT_EQ(h.time, headers[0].time);
    EXPECT_EQ(h.date, headers[0].date);
  }
  std::uint16_t date_low = static_cast<std::uint16_t>(((low.tm_year - 80) << 9) | ((low.tm_mon + 1) << 5) | low.tm_mday);
  std::uint16_t date_high = static_cast<std::uint16_t>(((high.tm_year - 80) << 9) | ((high.tm_mon + 1) << 5) | high.tm_mday);
  EXPECT_TRUE(headers[0].date == date_low || headers[0].date == date_high);
  int seconds = (headers[0].time >> 11) * 3600 + ((headers[0].time >> 5) & 63) * 60 + (headers[0].time & 31) * 2;
  int low_s = low.tm_hour * 3600 + low.tm_min * 60 + low.tm_sec - 1;
  int high_s = high.tm_hour * 3600 + high.tm_min * 60 + high.tm_sec;
  if (date_low == date_high) {
    EXPECT_TRUE(seconds >= low_s && seconds <= high_s) << seconds;
  }
  // The UTF-8 flag marks the one name that is not ASCII.
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ((headers[i].flags & 0x0800) != 0, files[i].find('\xc3') != std::string::npos) << files[i];
}

TEST_F(ZipDirTest, DosTimeIsUtcWhateverTheLocalZone) {
  write_file(proj / "a.txt", "a");
  struct Case {
    std::tm utc;
    const char* shown;  // by zipinfo
  };
  // 02:30 UTC on 2024-03-31 read as Amsterdam time falls in the hour that
  // summer time skips; it must come out unchanged.
  std::vector<Case> cases = {
      {{.tm_sec = 0, .tm_min = 30, .tm_hour = 2, .tm_mday = 31, .tm_mon = 2, .tm_year = 124}, "2024 Mar 31 02:30:00"},
      {{.tm_sec = 59, .tm_min = 59, .tm_hour = 23, .tm_mday = 31, .tm_mon = 11, .tm_year = 2107 - 1900},
       "2107 Dec 31 23:59:58"},
      {{.tm_sec = 0, .tm_min = 0, .tm_hour = 0, .tm_mday = 1, .tm_mon = 0, .tm_year = 2108 - 1900}, "1980 Jan 1 00:00:00"},
      {{.tm_sec = 59, .tm_min = 59, .tm_hour = 23, .tm_mday = 31, .tm_mon = 11, .tm_year = 79}, "1980 Jan 1 00:00:00"},
  };
  const char* saved = std::getenv("TZ");
  std::string saved_tz = saved ? saved : "";
  ::setenv("TZ", "Europe/Amsterdam", 1);
  ::tzset();
  for (auto& c : cases) {
    std::time_t t = timegm(&c.utc);
    auto r = run_zip(proj, zip, t);
    ASSERT_TRUE(r.status) << r.status.error().report();
    auto entries = zipinfo(zip);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["file last modified on (DOS date/time)"], c.shown);
    EXPECT_STREQ(std::getenv("TZ"), "Europe/Amsterdam");  // given back
  }
  if (saved) ::setenv("TZ", saved_tz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(ZipDirTest, LinksCountAsWhatTheyLeadToButAreNotEntered) {
  write_file(proj / "real" / "inside.txt", "inside");
  write_file(dir / "outside.txt", "outside");
  fs::create_symlink("real", proj / "dirlink");
  fs::create_symlink("../outside.txt", proj / "filelink");
  fs::create_symlink("nowhere", proj / "broken");
  ASSERT_EQ(mkfifo((proj / "fifo").c_str(), 0600), 0);
  for (unsigned threads : {1u, 2u}) {
    auto r = run_zip(proj, zip, {}, threads);
    ASSERT_TRUE(r.status) << r.status.error().report();
    std::string lines;
    std::vector<std::string> files;
    expected_walk(proj, "proj", lines, files);
    EXPECT_EQ(r.out, lines) << threads;
    EXPECT_NE(r.out.find("   Adding directory: proj/dirlink\n"), std::string::npos);
    auto entries = zipinfo(zip);
    std::vector<std::string> got = names(entries);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"proj/filelink", "proj/real/inside.txt"})) << threads;
    EXPECT_EQ(run_program("unzip", {"-p", zip.string(), "proj/filelink"}).out, "outside");
  }
}

TEST_F(ZipDirTest, OnlyEmptyFoldersGiveAnEmptyArchive) {
  fs::create_directories(proj / "a" / "b");
  auto r = run_zip(proj, zip);
  ASSERT_TRUE(r.status) << r.status.error().report();
  EXPECT_EQ(r.out, "   Adding directory: proj\n   Adding directory: proj/a\n   Adding directory: proj/a/b\n");
  EXPECT_EQ(read_file(zip), std::string("PK\5\6", 4) + std::string(18, '\0'));
  auto info = run_program("zipinfo", {zip.string()});
  EXPECT_NE(info.out.find("Empty zipfile"), std::string::npos) << info.out << info.err;
}

TEST_F(ZipDirTest, NamesFollowTheSourceAsWritten) {
  write_file(proj / "a.txt", "a");
  struct Case {
    fs::path cwd;
    std::string source;
    std::string first_line;
    std::string name;
  };
  std::string real_name = dir.path().filename().string();
  for (const auto& c : std::vector<Case>{
           {dir.path(), "proj", "proj", "proj/a.txt"},
           {dir.path(), "proj/", "proj", "proj/a.txt"},
           {dir.path(), "./proj/.", "proj", "proj/a.txt"},
           {dir.path(), (dir / "proj").string(), "proj", "proj/a.txt"},
           {proj, ".", ".", "./a.txt"},
           {proj, "./", ".", "./a.txt"},
           // ".." would give names that climb out of the extraction folder:
           // the folder it resolves to names them instead.
           {proj / "sub", "..", "proj", "proj/a.txt"},
           {proj, "../proj/..", real_name, real_name + "/proj/a.txt"},
       }) {
    fs::create_directories(proj / "sub");
    fs::path cwd = fs::current_path();
    fs::current_path(c.cwd);
    auto r = run_zip(c.source, zip);
    fs::current_path(cwd);
    ASSERT_TRUE(r.status) << c.source << ": " << r.status.error().report();
    EXPECT_TRUE(r.out.starts_with("   Adding directory: " + c.first_line + "\n")) << c.source << ":\n" << r.out;
    auto entries = zipinfo(zip);
    auto got = names(entries);
    EXPECT_NE(std::find(got.begin(), got.end(), c.name), got.end()) << c.source;
    fs::remove(proj / "sub");
  }
}

TEST_F(ZipDirTest, ArchiveInsideTheSourceIsNotPackedIntoItself) {
  write_file(proj / "a.txt", "a");
  fs::path inside = proj / "proj.zip";
  write_file(inside, "an older archive");
  fs::create_symlink("proj.zip", proj / "link-to-archive");
  auto r = run_zip(proj, inside);
  ASSERT_TRUE(r.status) << r.status.error().report();
  EXPECT_EQ(names(zipinfo(inside)), std::vector<std::string>{"proj/a.txt"});
  EXPECT_EQ(run_program("unzip", {"-t", inside.string()}).exit_code, 0);
}

TEST_F(ZipDirTest, Errors) {
  // Each case leaves the archive file created.
  struct Case {
    std::string what;
    std::function<void()> setup;
    fs::path source;
    std::string error;
  };
  fs::path missing = dir / "missing";
  std::vector<Case> cases = {
      {"missing source", [] {}, missing,
       "IO error for operation on " + missing.string() + ": No such file or directory (os error 2)"},
      {"name not UTF-8", [&] { write_file(proj / "sub" / "bad\xff.txt", "x"); }, proj,
       "\"proj/sub/bad\\xFF.txt\" Is a Non UTF-8 Path"},
      {"broken link not UTF-8", [&] {
         fs::create_directories(proj);
         fs::create_symlink("nowhere", proj / "l\xfe");
       }, proj,
       "\"proj/l\\xFE\" Is a Non UTF-8 Path"},
      {"4 GiB file", [&] { sparse_file(proj / "big", std::uint64_t{1} << 32); }, proj,
       "Large file option has not been set"},
      // 0xFFFFFFFF in a size field means "see the ZIP64 field".
      {"2^32 - 1 bytes", [&] { sparse_file(proj / "big", 0xFFFFFFFF); }, proj,
       "Large file option has not been set"},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 2u}) {
      fs::remove_all(proj);
      write_file(zip, "earlier");
      c.setup();
      auto r = run_zip(c.source, zip, {}, threads);
      ASSERT_FALSE(r.status) << c.what << threads;
      EXPECT_EQ(r.status.error().message(), c.error) << c.what << threads;
      EXPECT_EQ(read_file(zip), "earlier") << c.what << threads;
    }
  }
}

// The error message of zip_dir run by an unprivileged user (root reads
// everything), or "ok".
std::string zip_as_nobody(const fs::path& source, const fs::path& archive, unsigned threads) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (::geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    Status status = zip_dir(source, archive, std::time(nullptr), {}, {.threads = threads});
    std::string text = status ? "ok" : status.error().message();
    [[maybe_unused]] auto n = write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

TEST_F(ZipDirTest, UnreadableFolderAndFile) {
  write_file(proj / "a" / "x", "x");
  write_file(proj / "b", "b");
  fs::permissions(dir.path(), fs::perms::all);
  for (unsigned threads : {1u, 2u}) {
    fs::permissions(proj / "a", fs::perms::owner_all);
    fs::permissions(proj / "b", fs::perms::all);
    EXPECT_EQ(zip_as_nobody(proj, zip, threads),
              "IO error for operation on " + (proj / "a").string() + ": Permission denied (os error 13)");
    fs::permissions(proj / "a", fs::perms::all);
    fs::permissions(proj / "b", fs::perms::owner_read);
    EXPECT_EQ(zip_as_nobody(proj, dir / "other.zip", threads),
              "Bestand '" + (proj / "b").string() + "': Permission denied (os error 13)");
  }
}

// libzip opens its sources when the archive is closed: thousands of files
// must still need one descriptor at a time.
TEST_F(ZipDirTest, ManyFilesNeedFewDescriptors) {
  for (int i = 0; i < 400; ++i) write_file(proj / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), std::to_string(i));
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = run_zip(proj, zip);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(r.status) << r.status.error().report();
  EXPECT_EQ(zipinfo(zip).size(), 400u);
  EXPECT_EQ(run_program("unzip", {"-tq", zip.string()}).exit_code, 0);
}

// libzip reads the files only when the archive is finished: a file that is
// gone by then, has another size, or is written to while it is copied must
// fail the archive instead of storing contents it never had as a whole.
TEST_F(ZipDirTest, FilesThatChangeBeforeOrWhileTheyAreCopied) {
  fs::path file = dir / "data";
  std::string changed = "File '" + file.string() + "' changed while it was archived";
  struct Case {
    std::string what;
    std::function<void()> change;
    std::vector<std::string> causes;
  };
  std::vector<Case> cases = {
      {"gone", [&] { fs::remove(file); }, {"No such file or directory (os error 2)"}},
      {"grown", [&] { std::ofstream(file, std::ios::app) << "!"; }, {}},
      {"shrunk", [&] { fs::resize_file(file, 2); }, {}},
      // A FIFO that no one writes would block the open for ever.
      {"swapped for a FIFO", [&] { fs::remove(file); ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, {}},
  };
  for (const auto& c : cases)
    for (unsigned threads : {1u, 3u}) {
      fs::remove(file);
      write_file(dir / "first", "kept");
      write_file(file, "hello");
      auto out = stream::OutputFile::create(zip);
      ASSERT_TRUE(out) << c.what;
      auto archive = ZipWriter::open(DosTime{});
      ASSERT_TRUE(archive) << c.what;
      ASSERT_TRUE(archive->add("proj/first", dir / "first", 4));
      ASSERT_TRUE(archive->add("proj/data", file, 5));
      c.change();
      stream::OutputSink sink(*out);
      auto status = archive->write(sink, threads);
      ASSERT_FALSE(status) << c.what << threads;
      EXPECT_EQ(status.error().report(), Error(changed, c.causes).report()) << c.what << threads;
    }

  // Rewritten in place at the same size: only the copy itself can notice.
  fs::remove(file);
  write_file(file, std::string(64 << 20, 'x'));
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    stream::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    while (!stop)
      if (::pwrite(out.get(), "y", 1, 0) != 1) break;
  });
  auto out = stream::OutputFile::create(zip);
  ASSERT_TRUE(out);
  auto archive = ZipWriter::open(DosTime{});
  ASSERT_TRUE(archive && archive->add("proj/data", file, 64 << 20));
  stream::OutputSink sink(*out);
  auto status = archive->write(sink);
  stop = true;
  writer.join();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), changed);
}

// The deposit's file list as the walk that ignores folder links would give
// it, by a plain recursion: the rows and the "Skipping" lines, in walk order.
void expected_list(const fs::path& dir, FileList& rows, std::string& lines) {
  std::vector<std::string> children;
  ASSERT_NO_FATAL_FAILURE(read_children(dir, children));
  for (const auto& child : children) {
    fs::path path = dir / child;
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (fs::is_directory(status) && fs::is_symlink(fs::symlink_status(path)))
      lines += "   Skipping: " + path.string() + " (link to a folder)\n";
    else if (fs::is_directory(status))
      expected_list(path, rows, lines);
    else if (fs::is_regular_file(status))
      rows.push_back({dir.string(), child, fs::file_size(path), testing_support::md5sum(path)});
    else
      lines += "   Skipping: " + path.string() + " (not a file or directory)\n";
  }
}

// The file list of a deposit is what its archive's one walk saw: each
// archived file with the checksum of the read that archived it (a file over
// 1 MiB is read twice: from the second), whether the archive's blocks are
// checksummed in turn or on a thread of their own, and the "Skipping" lines
// of what was passed over; each folder is read once, and a file added after
// the walk is in neither the archive nor the list.
TEST_F(ZipDirTest, FileListIsWhatTheOneWalkPacked) {
  const std::map<std::string, std::string> files = {{"empty", ""},
                                                    {"small", "small\n"},
                                                    {"sub/large", random_bytes(1048576 + 1, 4)},
                                                    {"sub/larger", random_bytes(3 * 1048576 + 5, 5)},
                                                    {"sub/zz-after", random_bytes(70000, 6)},
                                                    {"sub/deeper/zz-empty", ""}};
  for (const auto& [name, content] : files) write_file(proj / name, content);
  write_file(dir / "elsewhere" / "outside", "outside");
  fs::create_directory_symlink(dir / "elsewhere", proj / "folder-link");
  fs::create_directory_symlink("..", proj / "sub" / "up");
  fs::create_symlink(proj / "small", proj / "file-link");
  fs::create_symlink("nowhere", proj / "sub" / "dangling");
  ASSERT_EQ(::mkfifo((proj / "fifo").c_str(), 0600), 0);
  FileList rows;
  std::string lines;
  expected_list(proj, rows, lines);
  ASSERT_EQ(rows.size(), files.size() + 1);  // the linked file is listed under its own name
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::size_t listed_before = stream::folders_listed();
    ::testing::internal::CaptureStdout();
    auto plan = plan_archive(proj, std::time(nullptr), {}, {.checksums = true, .threads = threads});
    ASSERT_TRUE(plan) << plan.error().report();
    auto out = stream::OutputFile::create(zip).value();
    ASSERT_TRUE(plan->write(out, {.checksums = true, .threads = threads}));
    ASSERT_TRUE(out.commit());
    write_file(proj / "sub" / "late", "late");
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    auto list = plan->file_list();
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(list) << list.error().report();
    EXPECT_EQ(stream::folders_listed() - listed_before, 3u);  // proj, sub, sub/deeper
    EXPECT_EQ(*list, rows);
    EXPECT_EQ(printed, lines);
    EXPECT_EQ(testing_support::unzip_test(zip), 0);
    fs::remove(proj / "sub" / "late");
  }
}

// A source that is a file is archived as one entry, but it is no folder to
// list: the file list gives the error a walk of it gives.
TEST_F(ZipDirTest, FileListOfASourceThatIsNoFolder) {
  write_file(dir / "single.txt", "one");
  ::testing::internal::CaptureStdout();
  auto plan = plan_archive(dir / "single.txt", std::time(nullptr), {}, {.checksums = true});
  ASSERT_TRUE(plan) << plan.error().report();
  EXPECT_EQ(plan->files(), 1u);
  auto out = stream::OutputFile::create(zip).value();
  ASSERT_TRUE(plan->write(out, {.checksums = true}));
  auto list = plan->file_list();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().report(), "Map '" + (dir / "single.txt").string() + "': Not a directory (os error 20)");
  EXPECT_EQ(tree::get_file_list(dir / "single.txt").error().report(), list.error().report());
}

// The walk checks every name before the archive is created.
TEST_F(ZipDirTest, ArchiveThatCannotBeCreated) {
  write_file(proj / "a", "a");
  auto r = run_zip(proj, dir / "no" / "such" / "folder.zip");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(r.out, "   Adding directory: proj\n");
}

}  // namespace
}  // namespace arcela_core::deposit
