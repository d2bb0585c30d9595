// The send command against the local test platform.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keys.h"
#include "platform.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::after_banner;
using testing_support::native;
using testing_support::RunOptions;
using testing_support::run_arcela;
using testing_support::TempDir;
using testing_support::TestPlatform;
using testing_support::write_file;

// An announcement as make writes it.
const std::string kFile =
    "{\n"
    "  \"BASE_NAME\": \"proj\",\n"
    "  \"CERTIFICAAT\": \"notaris-test\",\n"
    "  \"CHECKSUM\": \"0123456789abcdef0123456789abcdef\",\n"
    "  \"DEPOT\": \"DEPOT-42\",\n"
    "  \"FILE_COUNT\": 2,\n"
    "  \"FINGERPRINT\": \"fedcba9876543210fedcba9876543210\",\n"
    "  \"KEY\": \"00ff\",\n"
    "  \"SUSPECTS\": [],\n"
    "  \"TIME\": \"2024-05-17 14:03:07.123 +02:00\",\n"
    "  \"VERSION\": \"2.0.6\",\n"
    "  \"PLATFORM\": \"linux x86_64\"\n"
    "}";
// The same record as kFile without whitespace and in the same member order, for comparison with
// the text that send signs. PLATFORM has to stay last, since the body test cuts this string just
// before that member's value and puts another one in its place.
const std::string kCompact =
    R"({"BASE_NAME":"proj","CERTIFICAAT":"notaris-test","CHECKSUM":"0123456789abcdef0123456789abcdef",)"
    R"("DEPOT":"DEPOT-42","FILE_COUNT":2,"FINGERPRINT":"fedcba9876543210fedcba9876543210","KEY":"00ff",)"
    R"("SUSPECTS":[],"TIME":"2024-05-17 14:03:07.123 +02:00","VERSION":"2.0.6","PLATFORM":"linux x86_64"})";

// fs::canonical gives an absolute path with symbolic links resolved, so the expected line holds
// the full path even where a test passes just "proj.json". It throws for a file that does not
// exist, so this can't be called for a missing announcement.
std::string reading_line(const fs::path& file) {
  return "Reading announcement from " + native(fs::canonical(file)) + "\n";
}

// The working directory is what lets the tests name proj.json without a path. The environment is a
// copy, so a test can change it for one run.
RunOptions options_for(const TestPlatform& platform, const fs::path& cwd) {
  RunOptions options;
  options.env = platform.client_env();
  options.cwd = cwd;
  return options;
}

// The platform answers "OK" on the plain announce address only after verifying the signature over
// bericht, so that one word in the output covers the signing, the request body and its content
// type together.
TEST(Send, TheSignatureIsAcceptedOverHttps) {
  TestPlatform platform({.https = true});
  ASSERT_TRUE(platform.running());
  TempDir dir;
  write_file(dir / "proj.json", kFile);
  auto run = run_arcela({platform.base_url(), "send", "proj.json", native(testing_support::test_keys(0).private_key)},
                        options_for(platform, dir.path()));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(after_banner(run.out), reading_line(dir / "proj.json") + "OK\n");
  EXPECT_EQ(run.err, "");
}

// A platform whose certificate no trusted authority signed gets nothing:
// neither with the system's trusted certificates (no SSL_CERT_FILE) nor
// with them named as a file. Wine's Schannel checks no certificate against
// the system's store itself (Windows' does), so there only the file is
// tried: that check is curl's own, through the system's chain engine.
TEST(Send, APlatformNoTrustedAuthoritySignedIsRefused) {
  TestPlatform platform({.https = true});
  ASSERT_TRUE(platform.running());
  TempDir dir;
  write_file(dir / "proj.json", kFile);
  std::vector<std::optional<std::string>> trusted = {native("/etc/ssl/certs/ca-certificates.crt")};
  if (!testing_support::windows_build()) trusted.push_back(std::nullopt);
  for (const auto& file : trusted) {
    SCOPED_TRACE(file.value_or("the system's store"));
    RunOptions options = options_for(platform, dir.path());
    // Replaces whatever client_env set for this variable, so the tests' own authority is no longer
    // the one trusted.
    options.env["SSL_CERT_FILE"] = file;
    auto run = run_arcela(
        {platform.base_url(), "send", "proj.json", native(testing_support::test_keys(0).private_key)}, options);
    EXPECT_EQ(run.exit_code, 1);
    // Just the start is compared: this is curl's fixed text for a failed peer verification, and
    // more may follow it.
    EXPECT_TRUE(run.err.starts_with("Error: SSL peer certificate or SSH remote key was not OK")) << run.err;
    // The reading line stands alone, so no reply from the platform was printed after it.
    EXPECT_EQ(after_banner(run.out), reading_line(dir / "proj.json"));
  }
}

TEST(Send, TheBodyCarriesTheCompactRecordAndItsSignature) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  // Another order, other indentation, a member of its own and no PLATFORM:
  // the text sent is made from the record, not copied from the file.
  write_file(dir / "proj.json",
             "{\"VERSION\":\"2.0.6\", \"KEY\":\"00ff\",\r\n\"OWN\":[1,{}],\"TIME\":\"2024-05-17 14:03:07.123 +02:00\","
             "\"SUSPECTS\":[ ],\"FINGERPRINT\":\"fedcba9876543210fedcba9876543210\",\"FILE_COUNT\":2,"
             "\"DEPOT\":\"DEPOT-42\",\"CHECKSUM\":\"0123456789abcdef0123456789abcdef\","
             "\"CERTIFICAAT\":\"notaris-test\",\"BASE_NAME\":\"proj\"}");
  // The echo/ prefix returns the request without checking the signature, which lets the test
  // inspect the body that was sent.
  auto run = run_arcela({platform.base_url() + "echo/", "send", "proj.json",
                         native(testing_support::test_keys(0).private_key)},
                        options_for(platform, dir.path()));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string out = after_banner(run.out);
  // The echoed headers end in one newline each and an empty line follows them, so the first double
  // newline marks the end of the headers and the JSON starts two characters further on.
  std::size_t body_start = out.find("\n\n");
  ASSERT_NE(body_start, std::string::npos) << out;
  auto body = nlohmann::json::parse(out.substr(body_start + 2));
  // The expected text ends in "PLATFORM":"Unknown"}: a record without that member is sent with
  // this value filled in. OWN is absent from it, so members the record does not know are dropped.
  std::string unknown = kCompact.substr(0, kCompact.find("\"linux x86_64\"")) + "\"Unknown\"}";
  EXPECT_EQ(body.at("bericht").get<std::string>(), unknown);
  // Two members means bericht and signature, and nothing else.
  EXPECT_EQ(body.size(), 2u);

  // The openssl tool agrees that the signature covers exactly those bytes.
  std::string signature_hex = body.at("signature").get<std::string>();
  // 1024 hex digits are 512 bytes, the signature length of a 4096-bit RSA key. Stopping here on
  // another length also keeps the loop below from converting text that is no signature.
  ASSERT_EQ(signature_hex.size(), 1024u);
  std::string signature;
  for (std::size_t i = 0; i < signature_hex.size(); i += 2)
    signature += static_cast<char>(std::stoi(signature_hex.substr(i, 2), nullptr, 16));
  write_file(dir / "bericht", unknown);
  write_file(dir / "signature", signature);
  // A salt length of -2 tells openssl to take the length from the signature itself, as the test
  // platform does, so the check does not depend on the salt length send chose.
  auto verify = testing_support::run_program(
      "openssl", {"dgst", "-sha256", "-verify", testing_support::test_keys(0).public_key.string(), "-sigopt",
                  "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:-2", "-signature", (dir / "signature").string(),
                  (dir / "bericht").string()});
  EXPECT_EQ(verify.out, "Verified OK\n") << verify.err;
}

TEST(Send, KeyFromArcelaKeyAndNamesRelativeToTheInputFolder) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  write_file(dir / "in" / "proj.json", kFile);
  // The key lies in the input folder while the program runs one level up, so the bare name
  // licensor.key is found only if it is resolved against --input-folder. copy_file creates no
  // folders, so in/ must exist by now.
  fs::copy_file(testing_support::test_keys(0).private_key, dir / "in" / "licensor.key");
  RunOptions options = options_for(platform, dir.path());
  options.env["ARCELA_KEY"] = "licensor.key";
  auto run = run_arcela({platform.base_url(), "--input-folder", "in", "send", "proj.json"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(after_banner(run.out), reading_line(dir / "in" / "proj.json") + "OK\n");
  // A key file that is not there is named, and so is where its name came from.
  options.env["ARCELA_KEY"] = "gone.key";
  run = run_arcela({platform.base_url(), "--input-folder", "in", "send", "proj.json"}, options);
  EXPECT_EQ(run.err, "Error: Sleutelbestand '" + native("in/gone.key") + "' (ARCELA_KEY): " + testing_support::os_error(ENOENT) + "\n");
  // ARCELA_KEY still names gone.key here. The error about other.key therefore also shows that the
  // KEY argument takes precedence over the variable.
  run = run_arcela({platform.base_url(), "--input-folder", "in", "send", "proj.json", "other.key"}, options);
  EXPECT_EQ(run.err, "Error: Sleutelbestand '" + native("in/other.key") + "' (argument KEY): " + testing_support::os_error(ENOENT) + "\n");
}

TEST(Send, APublicKeyFailsAfterReadingAndBeforeSending) {
  TempDir dir;
  write_file(dir / "proj.json", kFile);
  RunOptions options;
  options.cwd = dir.path();
  // Nothing listens on port 1: an attempt to send would fail differently.
  auto run = run_arcela({"http://127.0.0.1:1/", "send", "proj.json", native(testing_support::test_keys(0).public_key)},
                        options);
  EXPECT_EQ(run.exit_code, 1);
  // The reading line is present although the key is unusable, which fixes the order: announcement
  // first, then key.
  EXPECT_EQ(after_banner(run.out), reading_line(dir / "proj.json"));
  EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
  EXPECT_EQ(run.err.find("connect"), std::string::npos) << run.err;
}

TEST(Send, PlatformRepliesAndReadingErrors) {
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  TempDir dir;
  write_file(dir / "proj.json", kFile);
  write_file(dir / "nokey.json", kFile.substr(0, kFile.find("  \"KEY\"")) + kFile.substr(kFile.find("  \"SUSPECTS\"")));
  std::string key = native(testing_support::test_keys(0).private_key);
  struct Case { std::string host_suffix, file; int exit_code; std::string out, err; };
  // A 409 gives the general error and leaves the platform's own text out of the output. A 201
  // counts as success, and its empty body prints as an empty line. The missing file fails before
  // the reading line, the missing KEY after it; its path starts with ./ because no input folder is
  // given.
  for (const auto& c : std::vector<Case>{
           {"conflict/", "proj.json", 1, reading_line(dir / "proj.json"), "Error: Failed to send announcement\n"},
           {"created/", "proj.json", 0, reading_line(dir / "proj.json") + "\n", ""},
           {"", "missing.json", 1, "", "Error: Aanmeldbericht '" + native("./missing.json") + "': " + testing_support::os_error(ENOENT) + "\n"},
           {"", "nokey.json", 1, reading_line(dir / "nokey.json"), "Error: missing field `KEY` at line 12 column 1\n"},
       }) {
    // The suffix goes straight after base_url, so conflict/ becomes the prefix by which the
    // platform picks its odd reply; an empty suffix reaches the normal signature check.
    auto run = run_arcela({platform.base_url() + c.host_suffix, "send", c.file, key}, options_for(platform, dir.path()));
    EXPECT_EQ(run.exit_code, c.exit_code) << c.host_suffix << c.file;
    EXPECT_EQ(after_banner(run.out), c.out) << c.host_suffix << c.file;
    EXPECT_EQ(run.err, c.err) << c.host_suffix << c.file;
  }
}

}  // namespace
