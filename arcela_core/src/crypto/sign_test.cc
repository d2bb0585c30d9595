/*
 * Checks signing and verifying against each other and against the openssl command line tool. The
 * first test covers the salt and a table of bad signatures, the second the empty text and one
 * longer than a read block. The last passes signatures both ways through files in a temporary
 * directory, so agreement does not rest on this code alone.
 */
#include "crypto/sign.h"

#include <gtest/gtest.h>

#include "crypto/key.h"
#include "keys.h"
#include "testing.h"

namespace arcela_core::crypto::sign {
namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::test_keys;
using testing_support::test_private_key;
using testing_support::test_public_key;
using testing_support::write_file;

const std::string kText = R"({"BASE_NAME":"depot","FILE_COUNT":3})";

TEST(Sign, SignaturesAreSaltedAndVerify) {
  EvpPkey licensor = test_private_key(0);
  EvpPkey licensor_public = test_public_key(0);
  auto first = sign_string(licensor.get(), kText);
  auto second = sign_string(licensor.get(), kText);
  ASSERT_TRUE(first && second);
  // A signature is as long as the modulus: 512 bytes for a 4,096-bit key.
  EXPECT_EQ(first->size(), 512u);
  // The random salt makes two signatures of the same text differ, though both verify.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(verify_string_signature(licensor_public.get(), kText, *first), true);
  // A private key also holds the public half, so it can verify too.
  EXPECT_EQ(verify_string_signature(licensor.get(), kText, *second), true);

  std::string changed = kText;
  // Flips the lowest bit of the E in BASE, giving D, so the text is still well-formed JSON and
  // only the signature can tell.
  changed[5] ^= 1;
  Bytes damaged = *first;
  damaged[7] ^= 1;
  // The table holds plain pointers. The key for "another key" is released into it and freed in the
  // loop, the others still belong to licensor_public.
  const std::vector<std::tuple<const char*, EVP_PKEY*, std::string, Bytes>> invalid = {
      {"one byte of the text changed", licensor_public.get(), changed, *first},
      {"one byte of the signature changed", licensor_public.get(), kText, damaged},
      {"another key", test_public_key(2).release(), kText, *first},
      {"zero signature", licensor_public.get(), kText, Bytes(512, 0)},
      {"short signature", licensor_public.get(), kText, Bytes(first->begin(), first->end() - 1)},
      {"empty signature", licensor_public.get(), kText, Bytes()},
  };
  for (const auto& [name, key, text, signature] : invalid) {
    auto verdict = verify_string_signature(key, text, signature);
    // Each case must come out as false and not as an error, even where the signature's length is
    // wrong.
    ASSERT_TRUE(verdict) << name << ": " << verdict.error().message();
    EXPECT_FALSE(*verdict) << name;
    if (key != licensor_public.get()) EVP_PKEY_free(key);
  }
}

TEST(Sign, EmptyAndLongTexts) {
  EvpPkey licensor = test_private_key(0);
  auto empty = sign_string(licensor.get(), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 512u);
  EXPECT_EQ(verify_string_signature(licensor.get(), "", *empty), true);
  EXPECT_EQ(verify_string_signature(licensor.get(), "x", *empty), false);

  // Several 64 KiB blocks, the last one partial.
  std::string long_text(3 * 65536 + 123, '\0');
  // i * 31 repeats every 256 bytes, so without the second term all 64 KiB blocks would be alike.
  // The block number shifts them: block 0 starts with 0, block 1 with 1, so a repeated or swapped
  // block changes the digest.
  for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>(i * 31 + i / 65536);
  stream::BytesReader reader(long_text);
  auto signature = sign_reader(licensor.get(), reader);
  ASSERT_TRUE(signature);
  EXPECT_EQ(verify_string_signature(licensor.get(), long_text, *signature), true);
  std::string tail_changed = long_text;
  // The last byte lies in the partial block of 123 bytes, so this fails if the tail is left out of
  // the digest.
  tail_changed.back() ^= 1;
  EXPECT_EQ(verify_string_signature(licensor.get(), tail_changed, *signature), false);
}

// Puts the options shared by signing and verifying first; `args` must end with the file, since
// dgst takes its options before file names.
std::vector<std::string> dgst(std::initializer_list<std::string> args) {
  std::vector<std::string> all = {"dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                                  "rsa_mgf1_md:sha256"};
  all.insert(all.end(), args);
  return all;
}

TEST(Sign, InteroperatesWithOpensslDgst) {
  testing_support::TempDir dir;
  auto keys = test_keys(0);
  EvpPkey licensor = test_private_key(0);
  for (const std::string& text : {kText, std::string()}) {
    SCOPED_TRACE(text.size());
    write_file(dir / "text", text);
    Bytes ours = *sign_string(licensor.get(), text);
    write_file(dir / "ours.sig", std::string(ours.begin(), ours.end()));
    // Any salt length (recovered), and exactly 32: the salt is the digest's length.
    for (const char* salt : {"rsa_pss_saltlen:-2", "rsa_pss_saltlen:32"}) {
      auto verified = run_program("openssl", dgst({"-sigopt", salt, "-verify", keys.public_key.string(),
                                                   "-signature", (dir / "ours.sig").string(),
                                                   (dir / "text").string()}));
      EXPECT_EQ(verified.exit_code, 0) << salt << verified.out << verified.err;
      EXPECT_EQ(verified.out, "Verified OK\n");
    }
    // Theirs, with a 32-byte salt and with the largest salt that fits.
    for (const char* salt : {"rsa_pss_saltlen:32", "rsa_pss_saltlen:max"}) {
      auto signed_ = run_program("openssl", dgst({"-sigopt", salt, "-sign", keys.private_key.string(), "-out",
                                                  (dir / "theirs.sig").string(), (dir / "text").string()}));
      ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
      std::string theirs = read_file(dir / "theirs.sig");
      // With 512-byte signatures the largest salt is 512 - 32 - 2 = 478 bytes, far from the 32
      // used when signing here.
      auto verdict = verify_string_signature(licensor.get(), text, Bytes(theirs.begin(), theirs.end()));
      ASSERT_TRUE(verdict) << verdict.error().message();
      EXPECT_TRUE(*verdict) << salt;
    }
  }
}

}  // namespace
}  // namespace arcela_core::crypto::sign
