// Signatures: RSASSA-PSS with SHA-256 and MGF1-SHA-256; salt of 32 bytes when
// signing, any salt length when verifying.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <openssl/evp.h>

#include "base/error.h"
#include "stream/file.h"
#include "base/hex.h"

namespace arcela_core::crypto::sign {

/// Signing refuses a key shorter than 2,048 bits.
Result<Bytes> sign_reader(EVP_PKEY* key, stream::Reader& reader);
Result<Bytes> sign_string(EVP_PKEY* key, std::string_view text);

/// true for a valid signature, false for an invalid one; errors only for
/// failures of OpenSSL or of the reader.
Result<bool> verify_reader_signature(EVP_PKEY* key, stream::Reader& reader, std::span<const std::uint8_t> signature);
Result<bool> verify_string_signature(EVP_PKEY* key, std::string_view text,
                                     std::span<const std::uint8_t> signature);

}  // namespace arcela_core::crypto::sign
