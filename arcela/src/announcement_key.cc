// The object key of an announcement: the session key wrapped with the
// notary's public key (RSA-OAEP), kept in KEY as lower-case hexadecimal.
#include "announcement.h"

#include <fmt/format.h>

#include "base/progress.h"
#include "crypto/encrypt.h"
#include "crypto/key.h"

namespace arcela::announcement {

Result<Bytes> Announcement::encrypt_and_set_key(EVP_PKEY* public_key, std::span<const std::uint8_t> session_key) {
  Bytes encrypted = TRY(arcela_core::crypto::encrypt::encrypt_data(public_key, session_key));
  encode_key(encrypted);
  return encrypted;
}

Result<arcela_core::SecretBytes> Announcement::decrypt_key(EVP_PKEY* private_key, const std::string& key_file) const {
  Bytes encrypted = TRY(decode_key());
  TRY(arcela_core::crypto::key::demand_strong_rsa(private_key));  // an error of its own, not of the match
  auto session_key = arcela_core::crypto::encrypt::decrypt_data(private_key, encrypted);
  if (session_key || key_file.empty()) return session_key;
  // OpenSSL only says "oaep decoding error": the likely cause is the key.
  std::string message =
      CERTIFICAAT.empty()
          ? fmt::format(
                "De object-sleutel is niet te openen met sleutelbestand '{}': die is niet met de public key "
                "daarvan versleuteld, of is beschadigd",
                arcela_core::progress::outside(key_file))
          : fmt::format(
                "De object-sleutel (KEY) is niet te openen met sleutelbestand '{}': dat is niet de private "
                "key van certificaat '{}', of KEY is beschadigd",
                arcela_core::progress::outside(key_file), arcela_core::progress::outside(CERTIFICAAT));
  return arcela_core::fail(session_key.error().wrap(std::move(message)));
}

std::string key_origin(const std::optional<std::string>& key_file, const Announcement& announcement) {
  if (key_file) return " (argument KEY_FILE)";
  return fmt::format(" (standaardnaam bij CERTIFICAAT '{}')", arcela_core::progress::outside(announcement.CERTIFICAAT));
}

}  // namespace arcela::announcement
