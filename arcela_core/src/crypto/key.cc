#include "crypto/key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>

#include <fmt/format.h>

#include "stream/file.h"
#include "base/secret.h"
#include "system/path.h"

namespace arcela_core::crypto::key {

namespace {

struct BnFree { void operator()(BIGNUM* p) const { BN_free(p); } };
struct ParamBldFree { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamFree { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };
struct OpenSslFree { void operator()(void* p) const { OPENSSL_free(p); } };
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

constexpr unsigned int kBits = 4096;
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
constexpr unsigned int kExponent = 65537;

// Key files are never encrypted here: a pass-phrase request is refused, so
// OpenSSL never falls back to prompting on the terminal.
int refuse_passphrase(char*, int, int, void*) { return -1; }

Result<Bio> memory_bio(std::string_view text) {
  if (text.size() > INT_MAX) return fail("PEM text too long");
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return fail_openssl("BIO_new_mem_buf failed");
  return bio;
}

Result<EvpPkey> demand_rsa(EvpPkey key) {
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ERR_raise(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return fail_openssl("expecting an rsa key");
  }
  return key;
}

/// A key that holds only the modulus and the public exponent of `key`.
Result<EvpPkey> public_part(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
  Bn modulus(n), exponent(e);
  if (!modulus || !exponent) return fail_openssl("reading the RSA public numbers failed");

  ParamBld builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
    return fail_openssl("building the RSA public key failed");
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  EvpPkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return fail_openssl("building the RSA public key failed");
  return EvpPkey(made);
}

Result<std::string> bio_text(BIO* bio) {
  BUF_MEM* memory = nullptr;
  if (BIO_get_mem_ptr(bio, &memory) != 1 || !memory) return fail_openssl("reading the PEM text failed");
  return std::string(memory->data, memory->length);
}

}  // namespace

Result<KeyPair> generate_rsa() {
  keep_out_of_core_dumps();
  ERR_clear_error();
  EvpPkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  unsigned int bits = kBits;
  unsigned int exponent = kExponent;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
                         OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent), OSSL_PARAM_construct_end()};
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_params(context.get(), params) != 1 || EVP_PKEY_generate(context.get(), &made) != 1)
    return fail_openssl("RSA key generation failed");
  EvpPkey private_key(made);
  EvpPkey public_key = TRY(public_part(private_key.get()));
  return KeyPair{std::move(private_key), std::move(public_key)};
}

Result<EvpPkey> parse_public_key(std::string_view pem) {
  ERR_clear_error();
  Bio bio = TRY(memory_bio(pem));
  // Only a "PUBLIC KEY" block: OpenSSL's own PUBKEY reader would also take
  // "RSA PUBLIC KEY".
  unsigned char* der = nullptr;
  char* name = nullptr;
  long length = 0;
  if (PEM_bytes_read_bio(&der, &length, &name, PEM_STRING_PUBLIC, bio.get(), refuse_passphrase, nullptr) != 1)
    return fail_openssl("no PUBLIC KEY found");
  std::unique_ptr<unsigned char, OpenSslFree> der_owner(der);
  std::unique_ptr<char, OpenSslFree> name_owner(name);
  const unsigned char* cursor = der;
  EvpPkey key(d2i_PUBKEY(nullptr, &cursor, length));
  if (!key) return fail_openssl("decoding the public key failed");
  return demand_rsa(std::move(key));
}

Result<EvpPkey> parse_private_key(std::string_view pem) {
  keep_out_of_core_dumps();
  ERR_clear_error();
  Bio bio = TRY(memory_bio(pem));
  EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_passphrase, nullptr));
  if (key) return demand_rsa(std::move(key));
  // OpenSSL's own words for these two ("unsupported", "bad password read")
  // do not tell what is wrong with the file.
  if (pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos ||
      pem.find("-----BEGIN RSA PUBLIC KEY-----") != std::string_view::npos) {
    ERR_clear_error();
    return fail("dit is een public key; hier is de private key nodig");
  }
  if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
      pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
    ERR_clear_error();
    return fail(
        "de private key is met een wachtwoord beveiligd; alleen een private key zonder wachtwoord kan "
        "worden gebruikt");
  }
  return fail_openssl("no private key found");
}

Status demand_strong_rsa(EVP_PKEY* key) {
  int bits = EVP_PKEY_get_bits(key);
  if (bits < kMinBits)
    return fail(fmt::format("the RSA key has {} bits, too few to be safe: at least {} are needed", bits, kMinBits));
  return {};
}

Status demand_standard_exponent(EVP_PKEY* key) {
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1 || e == nullptr)
    return fail_openssl("reading the RSA public exponent failed");
  Bn exponent(e);
  if (BN_is_word(exponent.get(), kExponent)) return {};
  // An exponent of many digits is told by its size alone.
  std::string shown = fmt::format("a number of {} bits", BN_num_bits(exponent.get()));
  if (BN_num_bits(exponent.get()) <= 64) {
    std::unique_ptr<char, OpenSslFree> digits(BN_bn2dec(exponent.get()));
    if (digits) shown = digits.get();
  }
  return fail(fmt::format("the RSA key's public exponent is {}: only {} is accepted", shown, kExponent));
}

namespace {

Result<EvpPkey> read_key_file(const std::filesystem::path& path) {
  // The buffer exists (and core dumps are off) before the first byte is
  // read; one byte more than the limit tells a file that is too large.
  SecretBytes pem(kMaxKeyFileBytes + 1);
  auto reader = TRY(stream::FileReader::open(path));
  std::size_t filled = TRY(stream::read_full(reader, {pem.data(), pem.size()}));
  if (filled > kMaxKeyFileBytes) return fail(fmt::format("the key file is larger than {} KiB", kMaxKeyFileBytes / 1024));
  pem.shrink(filled);
  return parse_private_key(pem.view());
}

}  // namespace

Result<EvpPkey> read_private_key(const std::filesystem::path& path, std::string_view origin) {
  auto key = read_key_file(path);
  if (!key) return fail(key.error().about(fmt::format("Sleutelbestand '{}'{}", system::path_text(path), origin)));
  return key;
}

Result<std::string> private_key_pem(EVP_PKEY* key) {
  ERR_clear_error();
  // Secure memory is wiped when the BIO is freed.
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail_openssl("writing the private key failed");
  return bio_text(bio.get());
}

Result<std::string> public_key_pem(EVP_PKEY* key) {
  ERR_clear_error();
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return fail_openssl("writing the public key failed");
  return bio_text(bio.get());
}

}  // namespace arcela_core::crypto::key
