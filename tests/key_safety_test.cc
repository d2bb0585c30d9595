// Private keys through the built program: key files are read with a limit,
// core dumps are off while a key is held, and short RSA keys are refused.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "deposit.h"
#include "keys.h"
#include "platform.h"
#include "testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string kWeak =
    "the RSA key has 1024 bits, too few to be safe: at least 2048 are needed";

// A 1,024-bit pair made with the openssl tool in `dir`.
KeyFiles weak_keys(const fs::path& dir) {
  KeyFiles keys{dir / "weak-private.key", dir / "weak-public.key"};
  auto made = run_program("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                                      "-out", keys.private_key.string()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  auto pub = run_program("openssl", {"pkey", "-in", keys.private_key.string(), "-pubout", "-out",
                                     keys.public_key.string()});
  EXPECT_EQ(pub.exit_code, 0) << pub.err;
  return keys;
}

TEST(KeySafety, KeyFileWithoutEndIsRefusedPromptly) {
  auto started = std::chrono::steady_clock::now();
  auto run = run_arcela({"key", "00", "/dev/zero"}, {.timeout_seconds = 20});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "Error: Sleutelbestand '/dev/zero' (argument KEY_FILE): the key file is larger than 64 KiB\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(KeySafety, KeyFileAtTheLimitIsReadAndOneByteMoreIsNot) {
  TempDir dir;
  // A real key padded with text after its PEM block, which the reader skips.
  std::string pem = read_file(test_keys(1).private_key);
  write_file(dir / "at.key", pem + std::string(64 * 1024 - pem.size(), 'x'));
  write_file(dir / "over.key", pem + std::string(64 * 1024 - pem.size() + 1, 'x'));
  // Any object key opens past the reader; the unwrapping is what fails then.
  auto at = run_arcela({"key", "00", (dir / "at.key").string()});
  EXPECT_EQ(at.exit_code, 1);
  EXPECT_TRUE(at.err.starts_with("Error: De object-sleutel is niet te openen met sleutelbestand '" +
                                  (dir / "at.key").string() + "'"))
      << at.err;
  auto over = run_arcela({"key", "00", (dir / "over.key").string()});
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_EQ(over.err, "Error: Sleutelbestand '" + (dir / "over.key").string() +
                          "' (argument KEY_FILE): the key file is larger than 64 KiB\n");
}

// The soft and hard core-file limits of process `pid`.
std::string core_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.starts_with("Max core file size")) {
      std::istringstream fields(line.substr(std::string("Max core file size").size()));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  return "";
}

// The core-file limits of the program while it waits at a FIFO it opens
// after taking a secret in hand; `payload` is then written and it ends.
std::string core_limits_at_fifo(std::vector<std::string> args, const fs::path& fifo, const std::string& payload,
                                int* exit_code) {
  std::string binary = arcela_binary();
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The program starts with core dumps allowed, whatever this process had.
  rlimit before{};
  getrlimit(RLIMIT_CORE, &before);
  rlimit allowed = before;
  allowed.rlim_cur = before.rlim_max == RLIM_INFINITY ? 1 << 20 : before.rlim_max;
  setrlimit(RLIMIT_CORE, &allowed);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  setrlimit(RLIMIT_CORE, &before);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "not started";

  // The open of the FIFO returns only once this side opened the other end.
  int writer = open(fifo.c_str(), O_WRONLY);
  std::string limits = core_limits(pid);
  if (writer >= 0) {
    (void)!write(writer, payload.data(), payload.size());
    close(writer);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return limits;
}

// A private key read (key), a session key given (decrypt): core dumps are
// off before the secret is in memory.
TEST(KeySafety, NoCoreDumpWhileASecretIsHeld) {
  rlimit before{};
  getrlimit(RLIMIT_CORE, &before);
  if (before.rlim_max == 0) GTEST_SKIP() << "core dumps are off for every process here";
  TempDir dir;
  const fs::path fifo = dir / "secret.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string pem = read_file(test_keys(1).private_key);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string payload;
  };
  for (const auto& c : std::vector<Case>{
           {"key reads a private key", {"key", "00", fifo.string()}, pem},
           {"decrypt holds a session key", {"decrypt", fifo.string(), std::string(64, 'a')}, "short"},
       }) {
    int exit_code = 0;
    std::string limits = core_limits_at_fifo(c.args, fifo, c.payload, &exit_code);
    EXPECT_EQ(exit_code, 1) << c.what;
    EXPECT_EQ(limits, "0 0") << c.what;
  }
}

TEST(KeySafety, KeysShorterThan2048BitsAreRefused) {
  TempDir dir;
  KeyFiles weak = weak_keys(dir.path());

  // Unwrapping: any object key, the key is refused first.
  auto key = run_arcela({"key", std::string(256, '0'), weak.private_key.string()});
  EXPECT_EQ(key.exit_code, 1);
  EXPECT_EQ(key.err, "Error: " + kWeak + "\n");

  // Wrapping: a notary key of 1,024 bits from the platform leaves no
  // announcement behind.
  TestPlatform weak_platform({.notary_public_key = weak.public_key});
  ASSERT_TRUE(weak_platform.running());
  fs::path source = write_source_tree(dir / "src");
  fs::create_directories(dir / "out");
  auto made = run_make(weak_platform.base_url(), weak_platform.client_env(), dir / "out", "42", source);
  EXPECT_EQ(made.exit_code, 1);
  EXPECT_EQ(made.err, "Error: " + kWeak + "\n");
  EXPECT_FALSE(fs::exists(dir / "out" / "proj.json"));

  // Signing: an announcement made for a sound notary key, signed with a weak
  // licensor key, is refused before anything is sent.
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  auto sound = run_make(platform.base_url(), platform.client_env(), dir / "out", "42", source);
  ASSERT_EQ(sound.exit_code, 0) << sound.err;
  auto sent = run_arcela({platform.base_url(), "--input-folder", (dir / "out").string(), "send", "proj.json",
                          weak.private_key.string()},
                         {.env = platform.client_env()});
  EXPECT_EQ(sent.exit_code, 1);
  EXPECT_EQ(sent.err, "Error: " + kWeak + "\n");
  EXPECT_EQ(after_banner(sent.out), "Reading announcement from " + fs::canonical(dir / "out" / "proj.json").string() + "\n");
}

}  // namespace
