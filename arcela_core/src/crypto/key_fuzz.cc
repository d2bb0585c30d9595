// PEM key parsing, public and private, over any text: a key that parses,
// written as PEM and parsed again, is the same key.
#include <openssl/evp.h>

#include <cstdint>
#include <string_view>

#include "crypto/key.h"
#include "fuzz_support.h"

namespace key = arcela_core::crypto::key;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto pub = key::parse_public_key(text)) {
    auto pem = key::public_key_pem(pub->get());
    FUZZ_CHECK(pem.has_value());
    auto again = key::parse_public_key(*pem);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(EVP_PKEY_eq(pub->get(), again->get()) == 1);
  }
  if (auto priv = key::parse_private_key(text)) {
    // A private key whose parts do not fit together may refuse to be
    // written; one that is written must read back as the same key.
    if (auto pem = key::private_key_pem(priv->get())) {
      auto again = key::parse_private_key(*pem);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(EVP_PKEY_eq(priv->get(), again->get()) == 1);
    }
  }
  return 0;
}
