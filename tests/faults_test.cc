// Faults through the built program: full disks, unreadable and changing
// files, damaged depot objects, platforms that misbehave and key files that
// are no key. Each ends with a clear message and exit code 1, and nothing is
// reported as done that is not.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "deposit.h"
#include "keys.h"
#include "platform.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::after_banner;
using testing_support::read_file;
using testing_support::run_arcela;
using testing_support::run_program;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TestPlatform;
using testing_support::write_file;

// What a failed write to `output` reports.
std::string no_space(const fs::path& output) {
  return "Error: Schrijven naar '" + output.string() + "' mislukt: No space left on device (os error 28)\n";
}

// A device like /dev/full at `path` itself: every write fails with ENOSPC. A
// link to /dev/full would be replaced by the output rather than written
// through. Making a node needs root; false where this process may not.
bool plant_full_device(const fs::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
}

TEST(Faults, FingerprintOnAFullDisk) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  fs::create_directories(dir / "out");
  if (!plant_full_device(dir / "out/src.csv")) GTEST_SKIP() << "cannot make a device node here";
  auto r = run_arcela({"--output-folder", (dir / "out").string(), "fingerprint", (dir / "src").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, no_space(dir / "out/src.csv"));
  EXPECT_EQ(r.out.find("Fingerprint created"), std::string::npos) << r.out;
}

TEST(Faults, CertOnAFullDisk) {
  for (const char* name : {"private.key", "public.key"}) {
    TempDir dir;
    if (!plant_full_device(dir / name)) GTEST_SKIP() << "cannot make a device node here";
    auto r = run_arcela({"--output-folder", dir.path().string(), "cert"});
    EXPECT_EQ(r.exit_code, 1) << name << r.out;
    EXPECT_EQ(r.err, no_space(dir / name)) << name;
  }
}

// A small tmpfs that fills up half-way through the CSV: nothing is left
// under its name. Skipped where this process may not mount.
TEST(Faults, FingerprintOnASmallFileSystem) {
  TempDir dir;
  fs::create_directories(dir / "small");
  if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  for (int i = 0; i < 400; ++i) write_file(dir / "src" / ("file-" + std::to_string(i)), "x");
  auto r = run_arcela({"--output-folder", (dir / "small").string(), "fingerprint", (dir / "src").string()});
  bool left = !fs::is_empty(dir / "small");
  ::umount2((dir / "small").c_str(), MNT_DETACH);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, no_space(dir / "small/src.csv"));
  EXPECT_EQ(r.out.find("Fingerprint created"), std::string::npos) << r.out;
  EXPECT_FALSE(left);
}

// An output folder that is missing or cannot be written is named, before the
// key pair is made or the tree is read.
TEST(Faults, AnOutputFolderThatCannotBeWrittenIsNamed) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  using testing_support::native;
  using testing_support::os_error;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"cert"}, {"fingerprint", native(dir / "src")}}) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {"--output-folder", native(dir / "missing")};
    args.insert(args.end(), command.begin(), command.end());
    auto r = run_arcela(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Map '" + native(dir / "missing") + "': " + os_error(ENOENT) + "\n");
    EXPECT_EQ(r.out.find(" opgeslagen in "), std::string::npos) << r.out;
    if (testing_support::windows_build()) continue;  // a folder's mode bits say nothing to Windows
    args[1] = native(dir / "locked");
    r = testing_support::run_arcela_unprivileged(dir.path(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Map '" + native(dir / "locked") + "': " + os_error(EACCES) + "\n");
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }
}

TEST(Faults, UnreadableFolderInTheTree) {
  TempDir dir;
  write_file(dir / "src/ok.txt", "x");
  write_file(dir / "src/locked/inner.txt", "x");
  fs::permissions(dir / "src/locked", fs::perms::none);
  fs::create_directories(dir / "out");
  fs::permissions(dir / "out", fs::perms::all);
  auto r = testing_support::run_arcela_unprivileged(dir.path(), {"--output-folder", (dir / "out").string(), "fingerprint", (dir / "src").string()});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: Map '" + (dir / "src/locked").string() + "': Permission denied (os error 13)\n");
  EXPECT_FALSE(fs::exists(dir / "out/src.csv"));
}

// A 64 MiB file that a thread appends to until stop() or the end of scope.
class GrowingFile {
 public:
  explicit GrowingFile(const fs::path& path) {
    {
      std::ofstream big(path, std::ios::binary);
      std::string block(1 << 20, 'x');
      for (int i = 0; i < 64; ++i) big << block;
    }
    writer_ = std::thread([this, path] {
      std::ofstream log(path, std::ios::binary | std::ios::app);
      while (!stop_) log.write("line\n", 5).flush();
    });
  }
  ~GrowingFile() { stop(); }
  void stop() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::thread writer_;
};

// A file appended to for the whole run: its size and its checksum would
// describe different contents.
TEST(Faults, FileGrowingDuringFingerprint) {
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "out");
  GrowingFile growing(dir / "src/growing.log");
  auto r = run_arcela({"--output-folder", (dir / "out").string(), "fingerprint", (dir / "src").string()});
  growing.stop();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "Error: File '" + (dir / "src/growing.log").string() + "' changed while its checksum was taken\n");
  EXPECT_FALSE(fs::exists(dir / "out/src.csv"));
}

// Files that appear and vanish while the tree is walked: either the walk
// missed them and the CSV is whole, or it fails with the system's error and
// writes no CSV.
TEST(Faults, FilesVanishingDuringFingerprint) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) write_file(dir / "src" / ("f" + std::to_string(i)), std::string(4096, 'x'));
  fs::create_directories(dir / "out");
  std::atomic<bool> stop = false;
  std::thread flicker([&] {
    std::error_code ec;
    while (!stop)
      for (int i = 0; i < 20; ++i) {
        fs::path p = dir / "src" / ("vanishing" + std::to_string(i));
        std::ofstream(p) << "x";
        fs::remove(p, ec);
      }
  });
  int failures = 0;
  for (int run = 0; run < 5; ++run) {
    fs::remove(dir / "out/src.csv");
    auto r = run_arcela({"--output-folder", (dir / "out").string(), "fingerprint", (dir / "src").string()});
    if (r.exit_code == 0) {
      EXPECT_NE(r.out.find("Fingerprint created"), std::string::npos);
      EXPECT_TRUE(fs::exists(dir / "out/src.csv"));
    } else {
      ++failures;
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(r.err == "Error: No such file or directory (os error 2)\n" ||
                  r.err.starts_with("Error: Checksum of '" + (dir / "src/vanishing").string()) ||
                  r.err.starts_with("Error: File '" + (dir / "src/vanishing").string()))
          << r.err;
      EXPECT_FALSE(fs::exists(dir / "out/src.csv"));
      EXPECT_EQ(r.out.find("Fingerprint created"), std::string::npos);
    }
  }
  stop = true;
  flicker.join();
  RecordProperty("vanishing_failures", failures);
}

// make reads every file twice, once into the archive and once for the file
// list, against the same platform.
class FaultsInMake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.running());
    fs::create_directories(out);
    fs::create_directories(src);
  }
  static constexpr const char* kOutputs[] = {".zip", ".bin", ".csv", ".json"};
  fs::path output(const char* ext) const { return out / (std::string("src") + ext); }
  bool written(const char* ext) const { return fs::exists(output(ext)); }
  // Runs make after removing what an earlier run wrote.
  RunResult make() {
    for (const char* ext : kOutputs) fs::remove(output(ext));
    return run_make_only();
  }
  RunResult run_make_only() {
    return testing_support::run_make(platform.base_url(), platform.client_env(), out, "42", src);
  }
  TestPlatform platform;
  TempDir dir;
  fs::path out = dir / "out";
  fs::path src = dir / "src";
};

// Each of the four files make writes, on a full disk in turn.
TEST_F(FaultsInMake, OutputsOnAFullDisk) {
  write_file(src / "a.txt", std::string(100000, 'a'));
  for (const char* ext : kOutputs) {
    for (const char* other : kOutputs) fs::remove(output(other));
    if (!plant_full_device(output(ext))) GTEST_SKIP() << "cannot make a device node here";
    auto r = run_make_only();
    EXPECT_EQ(r.exit_code, 1) << ext << r.out;
    EXPECT_EQ(r.err, no_space(output(ext))) << ext;
    EXPECT_EQ(r.out.find("Depot-object"), std::string::npos) << ext;
  }
}

// Appended to for the whole run: the archive would hold a file that was
// never that size, and its list entry a third content.
TEST_F(FaultsInMake, FileGrowing) {
  GrowingFile growing(src / "growing.log");
  auto r = make();
  growing.stop();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "Error: File '" + (src / "growing.log").string() + "' changed while it was archived\n");
  // The encrypting line and its counter come as the archive is written;
  // the failed archive leaves nothing.
  EXPECT_EQ(r.out.find("Calculating checksum"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(out));
}

// Files that appear and vanish during the run: either make completes a
// sound deposit, or it fails with a clear error and writes no announcement.
TEST_F(FaultsInMake, FilesVanishing) {
  for (int i = 0; i < 300; ++i) write_file(src / ("f" + std::to_string(i)), std::string(4096, 'x'));
  std::atomic<bool> stop = false;
  std::thread flicker([&] {
    std::error_code ec;
    while (!stop)
      for (int i = 0; i < 20; ++i) {
        fs::path p = src / ("vanishing" + std::to_string(i));
        std::ofstream(p) << "x";
        fs::remove(p, ec);
      }
  });
  const std::string vanishing = (src / "vanishing").string();
  int failures = 0;
  for (int run = 0; run < 5; ++run) {
    auto r = make();
    if (r.exit_code == 0) {
      EXPECT_NE(r.out.find("Depot-object voor depot"), std::string::npos) << r.out;
      EXPECT_TRUE(written(".bin") && written(".csv") && written(".json"));
      EXPECT_EQ(testing_support::unzip_test(output(".zip")), 0);
    } else {
      ++failures;
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(r.err == "Error: No such file or directory (os error 2)\n" ||
                  r.err.starts_with("Error: IO error for operation on " + vanishing) ||
                  r.err.starts_with("Error: File '" + vanishing) ||
                  r.err.starts_with("Error: Checksum of '" + vanishing))
          << r.err;
      EXPECT_TRUE(r.err.ends_with("No such file or directory (os error 2)\n") ||
                  r.err.ends_with("changed while it was archived\n") ||
                  r.err.ends_with("changed while its checksum was taken\n"))
          << r.err;
      EXPECT_FALSE(written(".json"));
      EXPECT_EQ(r.out.find("Depot-object"), std::string::npos);
    }
  }
  stop = true;
  flicker.join();
  RecordProperty("vanishing_failures", failures);
}

// ---- depot objects ------------------------------------------------------

const std::string kSessionKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Seals `plain` into `object` with the independent secretbox peer.
void seal(const fs::path& plain, const fs::path& object) {
  auto r = run_program("/usr/bin/python3", {(testing_support::source_dir() / "tests/support/core/secretbox_peer.py").string(),
                                             "seal", plain.string(), object.string(), kSessionKey,
                                             std::string(48, '0')});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::string cut(const std::string& bytes, std::size_t n) { return bytes.substr(0, n); }

std::string with_size(std::string bytes, std::uint64_t size) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(size >> (8 * i));
  return bytes;
}

TEST(Faults, DamagedDepotObjects) {
  TempDir dir;
  write_file(dir / "plain", std::string(1048576 + 1000, 'p'));
  seal(dir / "plain", dir / "good.bin");
  const std::string good = read_file(dir / "good.bin");
  const std::size_t full = 32 + 1048576 + 16;
  struct Case { std::string name, bytes, error; };
  const std::string chunk2 = "Error: Decryption error (chunk 2): ";
  for (const auto& c : std::vector<Case>{
           {"at-chunk.bin", cut(good, full), chunk2 + "Cipher array c should have at least 17 elements (bytes) in it, but is only 0 elements long.\n"},
           {"inside-chunk.bin", cut(good, full + 500), chunk2 + "Cipher bytes fail verification.\n"},
           {"tag-only.bin", cut(good, full + 10), chunk2 + "Cipher array c should have at least 17 elements (bytes) in it, but is only 10 elements long.\n"},
           {"header-only.bin", cut(good, 32), "Error: Decryption error (chunk 1): Cipher array c should have at least 17 elements (bytes) in it, but is only 0 elements long.\n"},
           {"short-header.bin", cut(good, 20), "Error: unexpected end of file\n"},

       }) {
    write_file(dir / c.name, c.bytes);
    auto r = run_arcela({"--output-folder", dir.path().string(), "decrypt", (dir / c.name).string(), kSessionKey});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err.substr(r.err.find("Error: ")), c.error) << c.name;
  }
  // A header whose claim no cut or damage explains (an announcement, a key
  // file read as an object) is refused before the output exists.
  for (std::uint64_t claim : {std::uint64_t{1} << 62, std::uint64_t{1} << 32}) {
    write_file(dir / "claims-more.bin", with_size(good, claim));
    auto r = run_arcela({"--output-folder", dir.path().string(), "decrypt", (dir / "claims-more.bin").string(), kSessionKey});
    EXPECT_EQ(r.exit_code, 1) << claim;
    EXPECT_EQ(r.err, "Error: '" + (dir / "claims-more.bin").string() + "' is geen depotobject: de kop noemt " +
                         std::to_string(claim) + " bytes inhoud, maar het bestand is 1049640 bytes lang\n");
    EXPECT_EQ(r.out.find(" of "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "claims-more.zip")) << claim;
  }
  // A header that claims less than the data: decryption stops after the
  // chunk that reaches the claim, whose plaintext is written whole.
  write_file(dir / "claims-less.bin", with_size(good, 10));
  auto r = run_arcela({"--output-folder", dir.path().string(), "decrypt", (dir / "claims-less.bin").string(), kSessionKey});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "claims-less.zip"), 1048576u);
}

// ---- the platform -------------------------------------------------------

const std::string kAnnouncement =
    "{\"BASE_NAME\":\"proj\",\"CERTIFICAAT\":\"c\",\"CHECKSUM\":\"\",\"DEPOT\":\"d\",\"FILE_COUNT\":0,"
    "\"FINGERPRINT\":\"\",\"KEY\":\"00\",\"SUSPECTS\":[],\"TIME\":\"t\",\"VERSION\":\"2.0.6\"}";

RunResult send_to(const TestPlatform& platform, const std::string& prefix, const TempDir& dir) {
  write_file(dir / "proj.json", kAnnouncement);
  testing_support::RunOptions options;
  options.env = platform.client_env();
  options.cwd = dir.path();
  return run_arcela({platform.base_url() + prefix, "send", "proj.json",
                     testing_support::test_keys(0).private_key.string()},
                    options);
}

TEST(Faults, PlatformClosesMidReplyOrSendsAHugeBody) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  struct Case { std::string prefix, error; };
  for (const auto& c : std::vector<Case>{
           {"truncated/", "Error: Failed to read response: Transferred a partial file: transfer closed with 98 bytes remaining to read\n"},
           {"huge/", "Error: Failed to read response: the reply of the platform is larger than 1 MiB\n"},
       }) {
    auto r = send_to(platform, c.prefix, dir);
    EXPECT_EQ(r.exit_code, 1) << c.prefix;
    EXPECT_EQ(r.err, c.error) << c.prefix;
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << c.prefix;
  }
}

// Takes the client's 30 seconds: the one test of the real limit.
TEST(Faults, PlatformStallsPastTheTimeLimit) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  auto r = send_to(platform, "stall/", dir);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: Timeout was reached")) << r.err;
  EXPECT_GE(seconds, 29);
  EXPECT_LT(seconds, 39);  // the platform would answer after 40
}

// ---- key files ------------------------------------------------------------

TEST(Faults, KeyFilesThatAreNoKey) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  write_file(dir / "proj.json", kAnnouncement);
  write_file(dir / "empty.key", "");
  std::string junk(10 << 20, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(dir / "junk.key", junk);
  write_file(dir / "pem-junk.key", "-----BEGIN RSA PRIVATE KEY-----\n" + std::string(10 << 20, 'A') +
                                       "\n-----END RSA PRIVATE KEY-----\n");
  for (const char* key : {"empty.key", "junk.key", "pem-junk.key"}) {
    testing_support::RunOptions options;
    options.env = platform.client_env();
    options.cwd = dir.path();
    auto r = run_arcela({platform.base_url(), "send", "proj.json", key}, options);
    EXPECT_EQ(r.exit_code, 1) << key;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << key << r.err;
    EXPECT_LT(r.err.size(), 2000u) << key;
    EXPECT_EQ(after_banner(r.out).find("OK"), std::string::npos) << key;
    // The notary's key command reads a private key file the same way.
    auto unwrap = run_arcela({"key", "00ff", key}, {.cwd = dir.path()});
    EXPECT_EQ(unwrap.exit_code, 1) << key << unwrap.out;
    EXPECT_TRUE(unwrap.err.starts_with("Error: ")) << key << unwrap.err;
    EXPECT_LT(unwrap.err.size(), 2000u) << key;
  }
}

}  // namespace
