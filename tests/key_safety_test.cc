// Private keys through the built program: key files are read with a limit,
// core dumps are off while a key is held, and short RSA keys are refused.
#include <fcntl.h>
#include <signal.h>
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
#include "program.h"
#include "testing.h"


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
  const std::string zero = native("/dev/zero");
  EXPECT_EQ(run.err, "Error: Sleutelbestand '" + zero + "' (argument KEY_FILE): '" + zero + "' is geen gewoon bestand\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(KeySafety, KeyFileAtTheLimitIsReadAndOneByteMoreIsNot) {
  TempDir dir;
  // A real key padded with text after its PEM block, which the reader skips.
  std::string pem = read_file(test_keys(1).private_key);
  write_file(dir / "at.key", pem + std::string(64 * 1024 - pem.size(), 'x'));
  write_file(dir / "over.key", pem + std::string(64 * 1024 - pem.size() + 1, 'x'));
  // Any object key opens past the reader; the unwrapping is what fails then.
  auto at = run_arcela({"key", "00", native(dir / "at.key")});
  EXPECT_EQ(at.exit_code, 1);
  EXPECT_TRUE(at.err.starts_with("Error: De object-sleutel is niet te openen met sleutelbestand '" +
                                  native(dir / "at.key") + "'"))
      << at.err;
  auto over = run_arcela({"key", "00", native(dir / "over.key")});
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_EQ(over.err, "Error: Sleutelbestand '" + native(dir / "over.key") +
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

// The core-file limits of the program, read once it writes into `out` with
// the secret in hand (a FIFO, which would hold it still, is no input it
// takes); it starts with core dumps allowed, whatever this process had.
std::string core_limits_while_writing(const std::vector<std::string>& args, const fs::path& out, int* exit_code) {
  rlimit before{};
  getrlimit(RLIMIT_CORE, &before);
  rlimit allowed = before;
  allowed.rlim_cur = before.rlim_max == RLIM_INFINITY ? 1 << 20 : before.rlim_max;
  setrlimit(RLIMIT_CORE, &allowed);
  std::string limits = "never seen writing";
  RunOptions options;
  options.watch = [&](pid_t pid) {
    if (!writing_into(pid, out)) return false;
    limits = core_limits(pid);
    return true;
  };
  auto run = run_arcela(args, options);
  setrlimit(RLIMIT_CORE, &before);
  *exit_code = run.exit_code;
  return limits;
}

// A private key read (from-announcement), a session key given (decrypt):
// core dumps are off while the secret is in memory.
TEST(KeySafety, NoCoreDumpWhileASecretIsHeld) {
  if (windows_build()) GTEST_SKIP() << "core dumps are POSIX";
  rlimit before{};
  getrlimit(RLIMIT_CORE, &before);
  if (before.rlim_max == 0) GTEST_SKIP() << "core dumps are off for every process here";
  TempDir dir;
  write_file(dir / "proj" / "data.bin", random_text(64 << 20, 11));
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  fs::path made = dir / "made", out = dir / "out";
  fs::create_directories(made);
  fs::create_directories(out);
  auto r = run_make(platform.base_url(), platform.client_env(), made, "42", dir / "proj");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::copy_file(test_keys(1).private_key, made / "private-notaris-test.key");
  const std::string key = session_key(made / "proj.json", test_keys(1).private_key);
  const std::vector<std::string> folders = {"--input-folder", native(made), "--output-folder", native(out)};
  struct Case {
    std::string what;
    std::vector<std::string> args;
  };
  for (const auto& c : std::vector<Case>{
           {"from-announcement reads a private key", {"from-announcement", "proj.json"}},
           {"decrypt holds a session key", {"decrypt", "proj.bin", key}},
       }) {
    std::vector<std::string> args = folders;
    args.insert(args.end(), c.args.begin(), c.args.end());
    int exit_code = -1;
    std::string limits = core_limits_while_writing(args, out, &exit_code);
    EXPECT_EQ(exit_code, 0) << c.what;
    EXPECT_EQ(limits, "0 0") << c.what;
  }
}

TEST(KeySafety, KeysShorterThan2048BitsAreRefused) {
  TempDir dir;
  KeyFiles weak = weak_keys(dir.path());

  // Unwrapping: any object key, the key is refused first.
  auto key = run_arcela({"key", std::string(256, '0'), native(weak.private_key)});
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
  EXPECT_EQ(made.err, "Error: Sleutel van certificaat 'notaris-test' (KEY van het platform): " + kWeak + "\n");
  EXPECT_FALSE(fs::exists(dir / "out" / "proj.json"));

  // Signing: an announcement made for a sound notary key, signed with a weak
  // licensor key, is refused before anything is sent.
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  auto sound = run_make(platform.base_url(), platform.client_env(), dir / "out", "42", source);
  ASSERT_EQ(sound.exit_code, 0) << sound.err;
  auto sent = run_arcela({platform.base_url(), "--input-folder", native(dir / "out"), "send", "proj.json",
                          native(weak.private_key)},
                         {.env = platform.client_env()});
  EXPECT_EQ(sent.exit_code, 1);
  EXPECT_EQ(sent.err, "Error: " + kWeak + "\n");
  EXPECT_EQ(after_banner(sent.out), "Reading announcement from " + native(fs::canonical(dir / "out" / "proj.json")) + "\n");
}

// `modulus_of`'s modulus with the public exponent `e`, as a public key PEM
// file at `pem`: built with the openssl tool's ASN.1 generator, as no key
// generator makes an exponent of 1.
void write_public_key_with_exponent(const fs::path& modulus_of, int e, const fs::path& pem) {
  auto modulus = run_program("openssl", {"rsa", "-pubin", "-in", modulus_of.string(), "-noout", "-modulus"});
  ASSERT_EQ(modulus.exit_code, 0) << modulus.err;
  std::string n = modulus.out.substr(modulus.out.find('=') + 1);
  n.erase(n.find_last_not_of("\r\n") + 1);
  fs::path config = pem.string() + ".cnf", der = pem.string() + ".der";
  write_file(config, "asn1=SEQUENCE:info\n[info]\nalgorithm=SEQUENCE:rsa\npubkey=BITWRAP,SEQUENCE:numbers\n"
                     "[rsa]\nalgorithm=OID:rsaEncryption\nparameter=NULL\n"
                     "[numbers]\nn=INTEGER:0x" + n + "\ne=INTEGER:" + std::to_string(e) + "\n");
  auto made = run_program("openssl", {"asn1parse", "-genconf", config.string(), "-out", der.string(), "-noout"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto converted = run_program("openssl", {"pkey", "-pubin", "-inform", "DER", "-in", der.string(), "-out", pem.string()});
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
}

// A notary key from the platform with another public exponent than 65537,
// whatever its size: with 1 the object key in the announcement is the
// session key itself, for anyone to read. make refuses it by its
// certificate and leaves nothing behind.
TEST(KeySafety, NotaryKeysWithAnotherExponentThan65537AreRefused) {
  TempDir dir;
  fs::path source = write_source_tree(dir / "src");
  struct Case {
    int exponent;
    std::string why;
  };
  for (const auto& c : std::vector<Case>{{1, "1"}, {3, "3"}, {65539, "65539"}}) {
    fs::path pem = dir / ("e" + std::to_string(c.exponent) + ".pem");
    write_public_key_with_exponent(test_keys(1).public_key, c.exponent, pem);
    TestPlatform platform({.notary_public_key = pem, .certificaat = "notaris-e"});
    ASSERT_TRUE(platform.running()) << c.exponent;
    fs::path out = dir / ("out" + std::to_string(c.exponent));
    fs::create_directories(out);
    auto made = run_make(platform.base_url(), platform.client_env(), out, "42", source);
    EXPECT_EQ(made.exit_code, 1) << c.exponent;
    EXPECT_EQ(made.err, "Error: Sleutel van certificaat 'notaris-e' (KEY van het platform): the RSA key's public "
                        "exponent is " + c.why + ": only 65537 is accepted\n");
    EXPECT_TRUE(fs::is_empty(out)) << c.exponent;
  }
}

}  // namespace
