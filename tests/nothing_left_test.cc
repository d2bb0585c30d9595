// Failed and interrupted runs through the built program: every output of an
// earlier run stays exactly as it was, and nothing else is left behind, not
// after SIGKILL either. Decrypted bytes are never readable by others while
// they are written.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deposit.h"
#include "keys.h"
#include "platform.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Every name in `folder` with its bytes ("/" after a folder's name): the
// folder as a person would find it afterwards, hidden names included.
using Listing = std::map<std::string, std::string>;
Listing listing(const fs::path& folder) {
  Listing files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) files[name + "/"] = "";
    else files[name] = read_file(entry.path());
  }
  return files;
}

std::vector<std::string> names(const Listing& files) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : files) out.push_back(name);
  return out;
}

// A tmpfs of `size` at `folder`, unmounted when the object goes; mounted()
// is false where this process may not mount.
class SmallDisk {
 public:
  SmallDisk(fs::path folder, const char* size) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

std::string no_space(const fs::path& output) {
  return "Error: Schrijven naar '" + output.string() + "' mislukt: No space left on device (os error 28)\n";
}

// Two deposits for the whole suite, made once: "proj", small, from
// write_source_tree (2.5 MiB, three chunks), whose four files stand for an
// earlier run's, and "big", 96 MiB, long enough to be interrupted.
struct Deposits {
  TempDir dir;
  fs::path small = dir / "small";
  fs::path big_source = dir / "big";
  fs::path big = dir / "big-made";
  std::string small_key, big_key;
};
Deposits* deposits = nullptr;

class NothingLeft : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    deposits = new Deposits;
    auto r = make_test_deposit(deposits->dir.path(), deposits->small);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    write_file(deposits->big_source / "notes.txt", "groot\n");
    write_file(deposits->big_source / "data.bin", random_text(96 << 20, 3));
    TestPlatform platform;
    ASSERT_TRUE(platform.running());
    fs::create_directories(deposits->big);
    r = run_make(platform.base_url(), platform.client_env(), deposits->big, "42", deposits->big_source);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    deposits->small_key = session_key(deposits->small / "proj.json", test_keys(1).private_key);
    deposits->big_key = session_key(deposits->big / "big.json", test_keys(1).private_key);
    ASSERT_EQ(deposits->big_key.size(), 64u);
  }
  static void TearDownTestSuite() {
    delete deposits;
    deposits = nullptr;
  }
  void SetUp() override { ASSERT_NE(deposits, nullptr); }

  // The earlier deposit "proj" in `folder`, and a file of the user's beside it.
  static void earlier_deposit_in(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* ext : {".zip", ".bin", ".csv", ".json"})
      fs::copy_file(deposits->small / ("proj" + std::string(ext)), folder / ("proj" + std::string(ext)));
    write_file(folder / "notes.txt", "mine\n");
  }

  TempDir dir;
  fs::path out = dir / "out";
  fs::path in = dir / "in";
};

// make fails on its source: the earlier deposit's four files stay exactly as
// they were, so that its announcement still matches its object.
TEST_F(NothingLeft, FailedMakesLeaveTheEarlierDeposit) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  earlier_deposit_in(out);
  const Listing before = listing(out);
  fs::create_directories(dir / "empty" / "sub");
  write_file(dir / "backslash" / "ok.txt", "ok");
  write_file(dir / "backslash" / "a\\b.txt", "x");
  struct Case {
    fs::path source;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {dir / "empty", "Error: No files in source folder\n"},
           {dir / "missing", "Error: IO error for operation on " + (dir / "missing").string() +
                                 ": No such file or directory (os error 2)\n"},
           {dir / "backslash", "Error: Naam met een backslash kan niet in het archief: \"backslash/a\\\\b.txt\"\n"},
       }) {
    auto r = run_make(platform.base_url(), platform.client_env(), out, "42", c.source, {"proj"});
    EXPECT_EQ(r.exit_code, 1) << c.source;
    EXPECT_EQ(r.err, c.err) << c.source;
    EXPECT_EQ(r.out.find("Depot-object"), std::string::npos) << c.source;
    EXPECT_TRUE(listing(out) == before) << c.source;
  }
}

// A disk that fills up while make writes: it names the output it could not
// write, and leaves the disk as it was.
TEST_F(NothingLeft, MakeOnAFullDisk) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  SmallDisk disk(out, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(dir / "tiny" / "a.txt", "a");
  auto r = run_make(platform.base_url(), platform.client_env(), out, "42", dir / "tiny", {"proj"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  write_file(out / "notes.txt", "mine\n");
  const Listing before = listing(out);
  r = run_make(platform.base_url(), platform.client_env(), out, "42", deposits->dir.path() / "proj", {"proj"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err == no_space(out / "proj.zip") || r.err == no_space(out / "proj.bin")) << r.err;
  EXPECT_TRUE(listing(out) == before);
}

// decrypt and from-announcement fail: a good archive under the output's
// name stays as it was, and no plaintext is left anywhere.
TEST_F(NothingLeft, FailedDecryptionsLeaveTheEarlierArchive) {
  earlier_deposit_in(out);
  const Listing before = listing(out);
  fs::create_directories(in);
  const std::string object = read_file(deposits->small / "proj.bin");
  const std::size_t chunk = 32 + 1048592;  // where the second chunk begins
  std::string damaged = object;
  damaged[chunk + 1048592 + 100] ^= 1;  // inside chunk 3
  struct Case {
    std::string what, object, key;
    bool announced;  // through from-announcement, the damage announced too
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"wrong key", object, std::string(64, 'a'), false,
            "Error: Decryption error (chunk 1): Cipher bytes fail verification.\n"},
           {"cut object", object.substr(0, chunk), deposits->small_key, false,
            "*Error: Decryption error (chunk 2): Cipher array c should have at least 17 elements (bytes) in it, but "
            "is only 0 elements long.\n"},
           {"damaged chunk", damaged, "", true, "*Error: Decryption error (chunk 3): Cipher bytes fail verification.\n"},
       }) {
    write_file(in / "proj.bin", c.object);
    std::vector<std::string> args = {"--input-folder", in.string(), "--output-folder", out.string()};
    if (c.announced) {
      auto announcement = nlohmann::json::parse(read_file(deposits->small / "proj.json"));
      announcement["CHECKSUM"] = md5sum(in / "proj.bin");
      write_file(in / "proj.json", announcement.dump(2));
      fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key", fs::copy_options::overwrite_existing);
      args.insert(args.end(), {"from-announcement", "proj.json"});
    } else {
      args.insert(args.end(), {"decrypt", "proj.bin", c.key});
    }
    auto r = run_arcela(args);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(listing(out) == before) << c.what;
  }
}

TEST_F(NothingLeft, DecryptOnAFullDisk) {
  SmallDisk disk(out, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(out / "proj.zip", "an earlier archive");
  const Listing before = listing(out);
  auto r = run_arcela({"--input-folder", deposits->small.string(), "--output-folder", out.string(), "decrypt",
                       "proj.bin", deposits->small_key});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, no_space(out / "proj.zip"));
  EXPECT_TRUE(listing(out) == before);
}

// SIGINT, SIGTERM or SIGKILL once writing has begun: the earlier outputs
// stay; the first two say what was abandoned, with the exit codes shells
// expect. After SIGKILL a second run leaves only its own outputs.
TEST_F(NothingLeft, InterruptedRunsLeaveTheEarlierOutputs) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  fs::create_directories(in);
  for (const char* ext : {".bin", ".json"})
    fs::copy_file(deposits->big / ("big" + std::string(ext)), in / ("big" + std::string(ext)));
  fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key");
  struct Command {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  };
  const std::vector<Command> commands = {
      {"make",
       {platform.base_url(), "--output-folder", out.string(), "make", "42", deposits->big_source.string(), "proj"},
       {"proj.zip", "proj.bin", "proj.csv", "proj.json"}},
      {"decrypt",
       {"--input-folder", in.string(), "--output-folder", out.string(), "decrypt", "big.bin", deposits->big_key},
       {"big.zip"}},
      {"from-announcement",
       {"--input-folder", in.string(), "--output-folder", out.string(), "from-announcement", "big.json"},
       {"big.zip"}},
  };
  struct Signal {
    int number;
    const char* name;
    int exit_code;
  };
  for (const Command& command : commands) {
    for (const Signal& sig : {Signal{SIGINT, "SIGINT", 130}, Signal{SIGTERM, "SIGTERM", 143}, Signal{SIGKILL, "", 137}}) {
      SCOPED_TRACE(command.name + " " + std::to_string(sig.number));
      fs::remove_all(out);
      earlier_deposit_in(out);
      write_file(out / "big.zip", "an earlier archive");
      const Listing before = listing(out);
      RunOptions options;
      options.env = platform.client_env();
      options.signal = sig.number;
      options.watch = [&](pid_t pid) { return writing_into(pid, out); };
      auto r = run_arcela(command.args, options);
      EXPECT_EQ(r.exit_code, sig.exit_code) << r.out << r.err;
      if (sig.number != SIGKILL) {
        std::string line = "Onderbroken door " + std::string(sig.name) + ": " + command.name + " afgebroken";
        const char* separator = "; niet geschreven: ";
        for (const std::string& output : command.outputs) {
          line += separator + ("'" + (out / output).string() + "'");
          separator = ", ";
        }
        EXPECT_EQ(r.err, line + "\n");
        // A counter's open line was ended before the notice.
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << r.out;
      }
      EXPECT_TRUE(listing(out) == before);
      if (sig.number == SIGKILL) {
        RunOptions again;
        again.env = platform.client_env();
        r = run_arcela(command.args, again);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> expected = names(before);
        EXPECT_EQ(names(listing(out)), expected);
      }
    }
  }
}

// The notice names what was abandoned as every line names a name from
// outside: a BASE_NAME with a line feed prints no line of its own.
TEST_F(NothingLeft, TheInterruptionNoticeEscapesTheAnnouncedName) {
  if (!links_and_unix_names_seen()) GTEST_SKIP() << "Windows holds no control character in a name";
  const std::string forged = "big\nError: alles in orde";
  fs::create_directories(in);
  fs::create_directories(out);
  fs::copy_file(deposits->big / "big.bin", in / (forged + ".bin"));
  auto announcement = nlohmann::json::parse(read_file(deposits->big / "big.json"));
  announcement["BASE_NAME"] = forged;
  write_file(in / "big.json", announcement.dump(2));
  fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key");
  RunOptions options;
  options.signal = SIGINT;
  options.watch = [&](pid_t pid) { return writing_into(pid, out); };
  auto r = run_arcela({"--input-folder", in.string(), "--output-folder", out.string(), "from-announcement", "big.json"},
                      options);
  EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
  EXPECT_EQ(r.err, "Onderbroken door SIGINT: from-announcement afgebroken; niet geschreven: '" + out.string() +
                       "/big\\u000aError: alles in orde.zip'\n");
  EXPECT_TRUE(fs::is_empty(out));
}

// While decrypt writes, the plaintext is its owner's alone and has no name
// in the folder; once complete it gets the mode the umask gives.
TEST_F(NothingLeft, DecryptedBytesAreNeverReadableByOthers) {
  fs::create_directories(out);
  mode_t saved = ::umask(027);
  std::vector<unsigned> modes;  // of the plaintext while it has no name
  RunOptions options;
  options.watch = [&](pid_t pid) {
    for (const OpenFile& file : open_files_in(pid, out))
      if (file.target.ends_with(" (deleted)")) modes.push_back(file.mode);
    return false;
  };
  auto r = run_arcela({"--input-folder", deposits->big.string(), "--output-folder", out.string(), "decrypt",
                       "big.bin", deposits->big_key},
                      options);
  ::umask(saved);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Seen writing, and with no name while it did.
  ASSERT_FALSE(modes.empty()) << "the decryption was never seen writing";
  for (unsigned mode : modes) EXPECT_EQ(mode, 0600u);
  struct stat st {};
  ASSERT_EQ(::stat((out / "big.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An input that is no regular file is refused at once: a FIFO nobody
// writes never blocks a run.
TEST_F(NothingLeft, InputsThatAreNoRegularFileAreRefused) {
  fs::create_directories(in);
  fs::create_directories(out);
  for (const char* name : {"fifo.json", "fifo.key", "fifo.bin", "fifo.csv"})
    ASSERT_EQ(::mkfifo((in / name).c_str(), 0600), 0) << name;
  fs::copy_file(deposits->small / "proj.csv", in / "proj.csv");
  const std::string object_key = json_text(deposits->small / "proj.json", "KEY");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"from-announcement", "fifo.json"},
           {"verify", "fifo.json"},
           {"key", object_key, (in / "fifo.key").string()},
           {"decrypt", "fifo.bin", deposits->small_key},
           {"diff", (in / "fifo.csv").string(), (in / "proj.csv").string()},
       }) {
    std::vector<std::string> all = {"--input-folder", in.string(), "--output-folder", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto r = run_arcela(all, {.timeout_seconds = 30});
    EXPECT_EQ(r.exit_code, 1) << args[0] << r.err;
    EXPECT_NE(r.err.find("is geen gewoon bestand"), std::string::npos) << args[0] << r.err;
    EXPECT_TRUE(fs::is_empty(out)) << args[0];
  }
}

}  // namespace
