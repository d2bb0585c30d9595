// RSA key pairs and PEM key files (OpenSSL 3, EVP_PKEY).
//
// Private key files are "RSA PRIVATE KEY" (PKCS#1) PEM when written; reading
// also takes unencrypted PKCS#8 ("PRIVATE KEY"), RSA only. Public keys are
// "PUBLIC KEY" (SubjectPublicKeyInfo) PEM; "RSA PUBLIC KEY" is refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/openssl.h"
#include "base/error.h"

namespace arcela_core::crypto::key {

struct KeyPair {
  EvpPkey private_key;
  EvpPkey public_key;  ///< holds only n and e
};

/// A new 4,096-bit RSA key pair with exponent 65537.
Result<KeyPair> generate_rsa();

/// A public key from "PUBLIC KEY" PEM text; OpenSSL's error text otherwise.
Result<EvpPkey> parse_public_key(std::string_view pem);
/// An RSA private key from PKCS#1 or unencrypted PKCS#8 PEM text. Errors:
/// "dit is een public key; hier is de private key nodig", "de private key
/// is met een wachtwoord beveiligd; alleen een private key zonder
/// wachtwoord kan worden gebruikt", else OpenSSL's text.
Result<EvpPkey> parse_private_key(std::string_view pem);
/// Reads the whole file (at most 64 KiB, into memory that is wiped
/// afterwards) and parses it as parse_private_key. Every error names the
/// file: "Sleutelbestand '<path>'" + `origin` (where the name came from, as
/// " (ARCELA_KEY)") + ": " + the system's or the parser's text.
Result<EvpPkey> read_private_key(const std::filesystem::path& path, std::string_view origin = "");

/// The fewest modulus bits a key may have to wrap, unwrap or sign.
inline constexpr int kMinBits = 2048;
/// Refuses an RSA key shorter than kMinBits.
Status demand_strong_rsa(EVP_PKEY* key);
/// Refuses an RSA key whose public exponent is not 65537, the one cert
/// writes ("the RSA key's public exponent is 1: only 65537 is accepted"):
/// with an exponent of 1 the wrapped key is the key itself.
Status demand_standard_exponent(EVP_PKEY* key);

/// The PEM texts the cert command writes.
Result<std::string> private_key_pem(EVP_PKEY* key);
Result<std::string> public_key_pem(EVP_PKEY* key);

}  // namespace arcela_core::crypto::key
