// RAII owners for OpenSSL handles and the text of OpenSSL's error queue.
#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "base/error.h"

namespace arcela_core::crypto {

struct EvpMdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct EvpPkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct EvpPkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free_all(p); } };

using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

/// Drains OpenSSL's error queue of this thread into one text (the entries
/// joined with ": "), or `fallback` when the queue is empty.
std::string openssl_error_text(const char* fallback);

/// An Error carrying the drained OpenSSL error text.
inline std::unexpected<Error> fail_openssl(const char* fallback) {
  return fail(openssl_error_text(fallback));
}

}  // namespace arcela_core::crypto
