// Wrapping of session keys: RSA-OAEP with SHA-256 and MGF1-SHA-256, no label.
#pragma once

#include <cstdint>
#include <span>

#include <openssl/evp.h>

#include "base/error.h"
#include "base/hex.h"
#include "base/secret.h"

namespace arcela_core::crypto::encrypt {

/// Both refuse a key shorter than 2,048 bits.
/// Encrypts `data` (at most modulus length - 66 bytes) with the public part of `key`.
Result<Bytes> encrypt_data(EVP_PKEY* key, std::span<const std::uint8_t> data);
/// Decrypts `data` with the private `key` into memory that is wiped on
/// release; OpenSSL's error text on failure.
Result<SecretBytes> decrypt_data(EVP_PKEY* key, std::span<const std::uint8_t> data);

}  // namespace arcela_core::crypto::encrypt
