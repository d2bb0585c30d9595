// The cert command as a user meets it: two key files, two lines, the
// canonical folder, a private key only its owner can read.
#include <sys/stat.h>

#include <algorithm>

#include <cerrno>

#include <gtest/gtest.h>

#include "crypto/encrypt.h"
#include "crypto/key.h"
#include "keys.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace arcela_core::crypto;
using testing_support::after_banner;
using testing_support::joined;
using testing_support::links_and_unix_names_seen;
using testing_support::native;
using testing_support::read_file;
using testing_support::run_arcela;
using testing_support::run_program;

// On Windows a private key is kept from others by its access list, which
// wine keeps in a form of its own: the mode bits it shows say nothing then.
bool modes_apply() { return !testing_support::windows_build(); }

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string modulus_of(const fs::path& key, bool public_key) {
  std::vector<std::string> args = {"rsa", "-in", key.string(), "-noout", "-modulus"};
  if (public_key) args.push_back("-pubin");
  auto r = run_program("openssl", args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(Cert, WritesAKeyPairAndReplacesItOnTheNextRun) {
  testing_support::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // An older private key readable by everyone: the new one must not be.
  testing_support::write_file(dir / "real" / "private.key", "old");
  fs::permissions(dir / "real" / "private.key", fs::perms(0644));

  std::string folder = native(dir / "link");
  std::string first_modulus;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto r = run_arcela({"--output-folder", folder, "cert"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The Windows build under wine cannot see the link to resolve it.
    std::string canonical = links_and_unix_names_seen() ? native(fs::canonical(dir / "real")) : folder;
    EXPECT_EQ(after_banner(r.out), "Private key opgeslagen in " + joined(folder, "private.key") + "\n" +
                                       "Public key opgeslagen in " + joined(folder, "public.key") + "\n" +
                                       "Certificaat opgeslagen in: " + canonical + "\n");
    fs::path private_key = dir / "real" / "private.key";
    fs::path public_key = dir / "real" / "public.key";
    if (modes_apply()) {
      EXPECT_EQ(mode_of(private_key), 0600u);
    }
    EXPECT_TRUE(read_file(private_key).starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(read_file(public_key).starts_with("-----BEGIN PUBLIC KEY-----\n"));

    auto check = run_program("openssl", {"rsa", "-in", private_key.string(), "-check", "-noout"});
    EXPECT_EQ(check.out, "RSA key ok\n") << check.err;
    auto text = run_program("openssl", {"rsa", "-in", private_key.string(), "-noout", "-text"});
    EXPECT_NE(text.out.find("Private-Key: (4096 bit, 2 primes)"), std::string::npos);
    EXPECT_NE(text.out.find("publicExponent: 65537 (0x10001)"), std::string::npos);
    std::string modulus = modulus_of(private_key, false);
    EXPECT_EQ(modulus_of(public_key, true), modulus);
    if (run == 0) first_modulus = modulus;
    else EXPECT_NE(modulus, first_modulus) << "the second run must make a new pair";

    // The pair works together through the library: wrap with the public
    // key, unwrap with the private key read back from its file.
    auto parsed_public = key::parse_public_key(read_file(public_key));
    auto parsed_private = key::read_private_key(private_key);
    ASSERT_TRUE(parsed_public && parsed_private);
    arcela_core::Bytes session(32, 0x5a);
    auto wrapped = encrypt::encrypt_data(parsed_public->get(), session);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*encrypt::decrypt_data(parsed_private->get(), *wrapped), session);
  }
}

// The pair a run replaces is kept beside the new one, the private key
// readable by its owner alone whatever its mode was; an older copy is
// replaced by the next.
TEST(Cert, KeepsTheReplacedPair) {
  testing_support::TempDir dir;
  auto old_pair = testing_support::test_keys(0);
  fs::copy_file(old_pair.private_key, dir / "private.key");
  fs::copy_file(old_pair.public_key, dir / "public.key");
  fs::permissions(dir / "private.key", fs::perms(0644));
  std::vector<std::pair<std::string, std::string>> pairs = {
      {read_file(dir / "private.key"), read_file(dir / "public.key")}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto r = run_arcela({"--output-folder", native(dir.path()), "cert"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "private.key.bak"), pairs.back().first);
    EXPECT_EQ(read_file(dir / "public.key.bak"), pairs.back().second);
    if (modes_apply()) {
      EXPECT_EQ(mode_of(dir / "private.key.bak"), 0600u);
    }
    pairs.emplace_back(read_file(dir / "private.key"), read_file(dir / "public.key"));
    EXPECT_NE(pairs.back().first, pairs[pairs.size() - 2].first);
    EXPECT_EQ(modulus_of(dir / "private.key", false), modulus_of(dir / "public.key", true));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"private.key", "private.key.bak", "public.key", "public.key.bak"}));
}

// Both new keys are written before either name changes: where one of the
// four names cannot be written (a folder holds it) the old pair stays, the
// error names the file, and nothing else is left.
TEST(Cert, AFailureKeepsTheOldPairWhole) {
  for (const char* taken : {"public.key", "private.key", "private.key.bak", "public.key.bak"}) {
    SCOPED_TRACE(taken);
    testing_support::TempDir dir;
    fs::copy_file(testing_support::test_keys(0).private_key, dir / "private.key");
    fs::copy_file(testing_support::test_keys(0).public_key, dir / "public.key");
    fs::remove(dir / taken);
    testing_support::write_file(dir / taken / "inside", "x");
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir.path())) before.push_back(entry.path().filename().string());
    std::sort(before.begin(), before.end());
    const std::string old_private = fs::is_regular_file(dir / "private.key") ? read_file(dir / "private.key") : "";
    auto r = run_arcela({"--output-folder", native(dir.path()), "cert"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Uitvoerbestand '" + joined(native(dir.path()), taken) +
                         "': " + testing_support::os_error(EISDIR) + "\n");
    EXPECT_EQ(after_banner(r.out), "");
    if (!old_private.empty()) EXPECT_EQ(read_file(dir / "private.key"), old_private);
    EXPECT_TRUE(fs::exists(dir / taken / "inside"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, before);
  }
}

TEST(Cert, MissingOutputFolderFailsBeforeAnyLine) {
  testing_support::TempDir dir;
  auto r = run_arcela({"--output-folder", native(dir / "missing"), "cert"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(after_banner(r.out), "");
  EXPECT_EQ(r.err, "Error: Map '" + native(dir / "missing") + "': " + testing_support::os_error(ENOENT) + "\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
