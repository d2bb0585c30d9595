// The object key of an announcement: the session key wrapped with the
// notary's public key (RSA-OAEP), kept in KEY as lower-case hexadecimal.
#include "announcement.h"

#include "crypto/encrypt.h"

namespace arcela::announcement {

Result<Bytes> Announcement::encrypt_and_set_key(EVP_PKEY* public_key, std::span<const std::uint8_t> session_key) {
  Bytes encrypted = TRY(arcela_core::crypto::encrypt::encrypt_data(public_key, session_key));
  encode_key(encrypted);
  return encrypted;
}

Result<arcela_core::SecretBytes> Announcement::decrypt_key(EVP_PKEY* private_key) const {
  Bytes encrypted = TRY(decode_key());
  return arcela_core::crypto::encrypt::decrypt_data(private_key, encrypted);
}

}  // namespace arcela::announcement
