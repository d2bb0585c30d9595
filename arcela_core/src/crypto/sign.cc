/*
 * Streams a reader's bytes through an OpenSSL digest context, then either makes an RSA signature
 * or checks one. Both directions get their context from pss_context, pass the data through
 * consume_reader and settle the result in the final OpenSSL call. The string forms wrap the text
 * in a reader and take the same path.
 */
#include "crypto/sign.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "crypto/consume.h"
#include "crypto/key.h"
#include "crypto/openssl.h"

namespace arcela_core::crypto::sign {

namespace {

enum class Mode { kSign, kVerify };

/// A digest context set up for RSASSA-PSS with SHA-256 and MGF1-SHA-256.
/// Signing uses a salt as long as the digest (32 bytes); verifying recovers
/// the salt length from the signature, so any salt is accepted.
Result<EvpMdCtx> pss_context(EVP_PKEY* key, Mode mode) {
  if (mode == Mode::kSign) {
    TRY(key::demand_strong_rsa(key));
  }
  // OpenSSL's error queue belongs to the thread and keeps old entries, so it is emptied before the
  // first call whose failure is reported.
  ERR_clear_error();
  EvpMdCtx context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_context = nullptr;
  if (!context) return fail_openssl("EVP_MD_CTX_new failed");
  int started = mode == Mode::kSign
                    ? EVP_DigestSignInit(context.get(), &key_context, EVP_sha256(), nullptr, key)
                    : EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, key);
  int salt = mode == Mode::kSign ? RSA_PSS_SALTLEN_DIGEST : RSA_PSS_SALTLEN_AUTO;
  // The test of `started` comes first, so the key context is not touched when initialisation
  // failed. The digest context owns it; it is not freed here.
  if (started != 1 || EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(key_context, EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, salt) != 1)
    return fail_openssl("RSA-PSS set-up failed");
  return context;
}

}  // namespace

Result<Bytes> sign_reader(EVP_PKEY* key, stream::Reader& reader) {
  EvpMdCtx context = TRY(pss_context(key, Mode::kSign));
  TRY(consume::consume_reader(reader, context.get()));
  std::size_t length = 0;
  // The call without a buffer only asks for the largest possible length; the second call signs and
  // may shorten it, hence the resize.
  if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) return fail_openssl("RSA-PSS signing failed");
  Bytes signature(length);
  if (EVP_DigestSignFinal(context.get(), signature.data(), &length) != 1)
    return fail_openssl("RSA-PSS signing failed");
  signature.resize(length);
  return signature;
}

Result<Bytes> sign_string(EVP_PKEY* key, std::string_view text) {
  stream::BytesReader reader(text);
  return sign_reader(key, reader);
}

Result<bool> verify_reader_signature(EVP_PKEY* key, stream::Reader& reader, std::span<const std::uint8_t> signature) {
  EvpMdCtx context = TRY(pss_context(key, Mode::kVerify));
  TRY(consume::consume_reader(reader, context.get()));
  int verdict = EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size());
  if (verdict == 1) return true;
  // Zero means the signature does not match, which is an answer and no failure, so the entries it
  // left in the queue are dropped. Other values are real errors.
  if (verdict == 0) {
    ERR_clear_error();
    return false;
  }
  return fail_openssl("RSA-PSS verification failed");
}

Result<bool> verify_string_signature(EVP_PKEY* key, std::string_view text,
                                     std::span<const std::uint8_t> signature) {
  stream::BytesReader reader(text);
  return verify_reader_signature(key, reader, signature);
}

}  // namespace arcela_core::crypto::sign
