/*
 * Wraps a session key with RSA-OAEP and unwraps it again, first within the library and then in
 * both directions against the `openssl` command line tool. The exchange with the tool shows that
 * the padding parameters are the intended ones, which a round trip through the library alone could
 * not: the same wrong choice on both sides would cancel out. The failure cases check the length
 * limit and that a wrong key or altered ciphertext gives OpenSSL's error text.
 */
#include "crypto/encrypt.h"

#include <gtest/gtest.h>

#include "crypto/key.h"
#include "keys.h"
#include "testing.h"

namespace arcela_core::crypto::encrypt {
namespace {

using testing_support::read_file;
using testing_support::run_program;
using testing_support::test_keys;
using testing_support::test_private_key;
using testing_support::test_public_key;
using testing_support::write_file;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The 32 characters are used as they stand, as 32 bytes; they are not decoded from hex.
const Bytes kSessionKey = bytes_of("0123456789abcdef0123456789abcdef");

// The openssl tool with the same OAEP parameters, on files in `dir`.
std::vector<std::string> pkeyutl(const std::string& direction, const std::string& key,
                                 std::initializer_list<std::string> more) {
  // Both hashes are named so that the tool matches `encrypt_data`; a different one on either side
  // makes unwrapping fail. The padding mode comes first because OpenSSL accepts the OAEP options
  // only once it is set.
  std::vector<std::string> args = {"pkeyutl", direction, "-inkey", key, "-pkeyopt", "rsa_padding_mode:oaep",
                                   "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256"};
  args.insert(args.end(), more);
  return args;
}

TEST(Encrypt, WrapsRandomlyAndUnwraps) {
  EvpPkey notary_public = test_public_key(1);
  EvpPkey notary_private = test_private_key(1);
  auto first = encrypt_data(notary_public.get(), kSessionKey);
  auto second = encrypt_data(notary_public.get(), kSessionKey);
  ASSERT_TRUE(first && second);
  // The ciphertext is as long as the modulus, so 512 bytes means a 4096-bit test key.
  EXPECT_EQ(first->size(), 512u);
  EXPECT_EQ(hex_encode(*first).size(), 1024u);
  // OAEP mixes in a fresh random seed, so the same input gives a different ciphertext each time,
  // and both must unwrap.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*decrypt_data(notary_private.get(), *first), kSessionKey);
  EXPECT_EQ(*decrypt_data(notary_private.get(), *second), kSessionKey);
  // A private key wraps with its public half.
  auto with_private = encrypt_data(notary_private.get(), kSessionKey);
  ASSERT_TRUE(with_private);
  EXPECT_EQ(*decrypt_data(notary_private.get(), *with_private), kSessionKey);
}

TEST(Encrypt, LimitsAndFailures) {
  EvpPkey notary_public = test_public_key(1);
  EvpPkey notary_private = test_private_key(1);
  // The longest input that fits: 512 bytes of modulus less two SHA-256 hashes and 2 bytes, 512 -
  // 66 = 446. One byte more is refused.
  EXPECT_TRUE(encrypt_data(notary_public.get(), Bytes(446, 1)));
  auto too_long = encrypt_data(notary_public.get(), Bytes(447, 1));
  ASSERT_FALSE(too_long);
  // OpenSSL's formatted errors begin with "error:", so the prefix shows that its own text was
  // passed on.
  EXPECT_TRUE(too_long.error().message().starts_with("error:")) << too_long.error().message();

  Bytes wrapped = *encrypt_data(notary_public.get(), kSessionKey);
  Bytes damaged = wrapped;
  damaged[100] ^= 1;
  // An initializer list copies its elements, so the table holds raw key pointers given up by
  // `release()`; the loop takes each one back into an owner.
  const std::vector<std::pair<const char*, std::pair<EVP_PKEY*, Bytes>>> cases = {
      {"another private key", {test_private_key(2).release(), wrapped}},
      {"damaged ciphertext", {test_private_key(1).release(), damaged}},
      {"short ciphertext", {test_private_key(1).release(), Bytes(wrapped.begin(), wrapped.end() - 1)}},
      {"empty ciphertext", {test_private_key(1).release(), Bytes()}},
      {"public key only", {test_public_key(1).release(), wrapped}},
  };
  for (const auto& [name, c] : cases) {
    // Takes over the released key and frees it at the end of this round.
    EvpPkey key(c.first);
    auto result = decrypt_data(key.get(), c.second);
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().message().starts_with("error:")) << name << ": " << result.error().message();
  }
}

TEST(Encrypt, InteroperatesWithOpensslPkeyutl) {
  testing_support::TempDir dir;
  auto keys = test_keys(1);
  // The lambda is called on the spot: it gives the wrapped bytes a name, so both iterators come
  // from the same object.
  write_file(dir / "wrapped", [&] {
    // The temporary key lives until the end of the full expression, so the pointer from `get()`
    // holds for the whole call.
    Bytes wrapped = *encrypt_data(test_public_key(1).get(), kSessionKey);
    return std::string(wrapped.begin(), wrapped.end());
  }());
  auto opened = run_program("openssl", pkeyutl("-decrypt", keys.private_key.string(),
                                               {"-in", (dir / "wrapped").string(), "-out", (dir / "opened").string()}));
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_EQ(read_file(dir / "opened"), std::string(kSessionKey.begin(), kSessionKey.end()));

  write_file(dir / "session", std::string(kSessionKey.begin(), kSessionKey.end()));
  // `-pubin` tells the tool that the key file holds a public key; by default it expects a private
  // one.
  auto sealed = run_program("openssl", pkeyutl("-encrypt", keys.public_key.string(),
                                               {"-pubin", "-in", (dir / "session").string(), "-out",
                                                (dir / "theirs").string()}));
  ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
  // The opposite direction: what the tool wrapped must open here.
  auto unwrapped = decrypt_data(test_private_key(1).get(), bytes_of(read_file(dir / "theirs")));
  ASSERT_TRUE(unwrapped) << unwrapped.error().message();
  EXPECT_EQ(*unwrapped, kSessionKey);
}

}  // namespace
}  // namespace arcela_core::crypto::encrypt
