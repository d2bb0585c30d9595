#include "crypto/encrypt.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <type_traits>

#include "crypto/key.h"
#include "crypto/openssl.h"

namespace arcela_core::crypto::encrypt {

namespace {

using Operation = int (*)(EVP_PKEY_CTX*, unsigned char*, std::size_t*, const unsigned char*, std::size_t);

/// Runs one OAEP operation (SHA-256 for the label hash and for MGF1, no
/// label) after `init` on a context of its own, into an `Out` buffer
/// (Bytes, or SecretBytes for what unwrapping yields).
template <typename Out>
Result<Out> run_oaep(EVP_PKEY* key, std::span<const std::uint8_t> data, int (*init)(EVP_PKEY_CTX*),
                     Operation operation) {
  TRY(key::demand_strong_rsa(key));
  ERR_clear_error();
  EvpPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1)
    return fail_openssl("RSA-OAEP set-up failed");
  std::size_t length = 0;
  if (operation(context.get(), nullptr, &length, data.data(), data.size()) != 1)
    return fail_openssl("RSA-OAEP failed");
  Out out(length);
  if (operation(context.get(), out.data(), &length, data.data(), data.size()) != 1)
    return fail_openssl("RSA-OAEP failed");
  if constexpr (std::is_same_v<Out, SecretBytes>) out.shrink(length);
  else out.resize(length);
  return out;
}

}  // namespace

Result<Bytes> encrypt_data(EVP_PKEY* key, std::span<const std::uint8_t> data) {
  return run_oaep<Bytes>(key, data, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

Result<SecretBytes> decrypt_data(EVP_PKEY* key, std::span<const std::uint8_t> data) {
  return run_oaep<SecretBytes>(key, data, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
}

}  // namespace arcela_core::crypto::encrypt
