#include "crypto/key.h"

#include <openssl/core_names.h>

#include <tuple>

#include <gtest/gtest.h>

#include "keys.h"
#include "testing.h"

namespace arcela_core::crypto::key {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::test_keys;

bool is_openssl_error(const Error& error) { return error.message().starts_with("error:"); }

// Every PEM line at most 64 characters, line feeds only, a final line feed.
void expect_pem_layout(const std::string& pem, const std::string& type) {
  EXPECT_TRUE(pem.starts_with("-----BEGIN " + type + "-----\n")) << pem;
  EXPECT_TRUE(pem.ends_with("-----END " + type + "-----\n")) << pem;
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  std::size_t start = 0;
  for (std::size_t end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1) {
    if (pem[start] != '-') {
      EXPECT_LE(end - start, 64u);
    }
  }
}

TEST(Key, GeneratesA4096BitPairWithAPublicOnlyHalf) {
  auto pair = generate_rsa();
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(EVP_PKEY_get_bits(pair->private_key.get()), 4096);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pair->public_key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  BIGNUM* d = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pair->public_key.get(), OSSL_PKEY_PARAM_RSA_D, &d), 0) << "public key has d";
  BN_free(d);
  EXPECT_EQ(EVP_PKEY_eq(pair->private_key.get(), pair->public_key.get()), 1);

  auto private_pem = private_key_pem(pair->private_key.get());
  auto public_pem = public_key_pem(pair->public_key.get());
  ASSERT_TRUE(private_pem && public_pem);
  expect_pem_layout(*private_pem, "RSA PRIVATE KEY");
  expect_pem_layout(*public_pem, "PUBLIC KEY");
  auto private_again = parse_private_key(*private_pem);
  auto public_again = parse_public_key(*public_pem);
  ASSERT_TRUE(private_again && public_again);
  EXPECT_EQ(EVP_PKEY_eq(private_again->get(), pair->private_key.get()), 1);
  EXPECT_EQ(EVP_PKEY_eq(public_again->get(), pair->public_key.get()), 1);
  EXPECT_FALSE(private_key_pem(pair->public_key.get())) << "a public-only key has no private PEM";
}

TEST(Key, ReadsPkcs1AndUnencryptedPkcs8PrivateKeys) {
  auto keys = test_keys(0);
  fs::path pkcs8 = keys.private_key.parent_path() / "key0.pkcs8.pem";
  ASSERT_TRUE(read_file(pkcs8).starts_with("-----BEGIN PRIVATE KEY-----"));
  ASSERT_TRUE(read_file(keys.private_key).starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  auto from_pkcs1 = read_private_key(keys.private_key);
  auto from_pkcs8 = read_private_key(pkcs8);
  ASSERT_TRUE(from_pkcs1) << from_pkcs1.error().message();
  ASSERT_TRUE(from_pkcs8) << from_pkcs8.error().message();
  EXPECT_EQ(EVP_PKEY_eq(from_pkcs1->get(), from_pkcs8->get()), 1);
  auto public_key = parse_public_key(read_file(keys.public_key));
  ASSERT_TRUE(public_key);
  EXPECT_EQ(EVP_PKEY_eq(public_key->get(), from_pkcs1->get()), 1);
  // What the key files hold comes back byte for byte.
  EXPECT_EQ(*private_key_pem(from_pkcs8->get()), read_file(keys.private_key));
  EXPECT_EQ(*public_key_pem(public_key->get()), read_file(keys.public_key));
}

// Key texts of other kinds, made once with the openssl tool.
struct OtherKeys {
  std::string rsa_public;     ///< "RSA PUBLIC KEY" (PKCS#1)
  std::string encrypted;      ///< "ENCRYPTED PRIVATE KEY"
  std::string ec_private;     ///< "PRIVATE KEY" of an EC key
  std::string ec_public;      ///< "PUBLIC KEY" of an EC key
};

const OtherKeys& other_keys() {
  static const OtherKeys keys = [] {
    testing_support::TempDir dir;
    auto rsa = test_keys(0);
    auto run = [](std::vector<std::string> args) {
      auto r = run_program("openssl", args);
      EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    run({"rsa", "-in", rsa.private_key.string(), "-RSAPublicKey_out", "-out", (dir / "rsapub").string()});
    run({"pkcs8", "-topk8", "-in", rsa.private_key.string(), "-passout", "pass:secret", "-out",
         (dir / "enc").string()});
    run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", (dir / "ec").string()});
    run({"pkey", "-in", (dir / "ec").string(), "-pubout", "-out", (dir / "ecpub").string()});
    return OtherKeys{read_file(dir / "rsapub"), read_file(dir / "enc"), read_file(dir / "ec"),
                     read_file(dir / "ecpub")};
  }();
  return keys;
}

TEST(Key, PrivateKeyParsingRefusesEverythingElse) {
  const auto& other = other_keys();
  ASSERT_TRUE(other.encrypted.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  std::string pkcs1 = read_file(test_keys(0).private_key);
  // OpenSSL's words for a public key ("unsupported") and a protected one
  // ("bad password read") do not say what is wrong: those two are named.
  const std::string kPublic = "dit is een public key; hier is de private key nodig";
  const std::string kProtected =
      "de private key is met een wachtwoord beveiligd; alleen een private key zonder wachtwoord kan worden gebruikt";
  for (const auto& [name, text, message] : std::vector<std::tuple<const char*, std::string, std::string>>{
           {"public key", read_file(test_keys(0).public_key), kPublic},
           {"RSA PUBLIC KEY", other.rsa_public, kPublic},
           {"encrypted, no pass phrase asked", other.encrypted, kProtected}}) {
    auto key = parse_private_key(text);
    ASSERT_FALSE(key) << name;
    EXPECT_EQ(key.error().message(), message) << name;
  }
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"EC private key", other.ec_private},
      {"empty", ""},
      {"garbage", "not a key at all\n\x01\xff"},
      {"cut in half", pkcs1.substr(0, pkcs1.size() / 2)},
      {"damaged base64", std::string(pkcs1).replace(200, 4, "!!!!")},
  };
  for (const auto& [name, text] : cases) {
    auto key = parse_private_key(text);
    ASSERT_FALSE(key) << name;
    EXPECT_TRUE(is_openssl_error(key.error())) << name << ": " << key.error().message();
  }
  EXPECT_NE(parse_private_key(other.ec_private).error().message().find("expecting an rsa key"), std::string::npos);
}

TEST(Key, PublicKeyParsingTakesOnlyPublicKeyBlocksOfRsa) {
  const auto& other = other_keys();
  ASSERT_TRUE(other.rsa_public.starts_with("-----BEGIN RSA PUBLIC KEY-----"));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"RSA PUBLIC KEY", other.rsa_public},
      {"private key", read_file(test_keys(0).private_key)},
      {"EC public key", other.ec_public},
      {"empty", ""},
      {"garbage", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
  };
  for (const auto& [name, text] : cases) {
    auto key = parse_public_key(text);
    ASSERT_FALSE(key) << name;
    EXPECT_TRUE(is_openssl_error(key.error())) << name << ": " << key.error().message();
  }
  EXPECT_NE(parse_public_key(other.rsa_public).error().message().find("no start line"), std::string::npos);
  EXPECT_NE(parse_public_key(other.ec_public).error().message().find("expecting an rsa key"), std::string::npos);
}

TEST(Key, ReadPrivateKeyNamesTheFileAndReportsTheSystemError) {
  testing_support::TempDir dir;
  auto missing = read_private_key(dir / "missing.key", " (ARCELA_KEY)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Sleutelbestand '" + (dir / "missing.key").string() + "' (ARCELA_KEY): No such file or directory (os error 2)");
  auto folder = read_private_key(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "Sleutelbestand '" + dir.path().string() + "': '" + dir.path().string() + "' is geen gewoon bestand");
}

}  // namespace
}  // namespace arcela_core::crypto::key
