/*
 * Hashes text with libsodium's keyed short hash, under a key drawn when the hasher is made.
 */
#include "base/keyed_hash.h"

#include <sodium.h>

#include <cstring>

namespace arcela_core {

static_assert(crypto_shorthash_KEYBYTES == 16 && crypto_shorthash_BYTES == 8);

KeyedHash::KeyedHash() {
  // Safe to call more than once and from several threads.
  static const int ready = sodium_init();
  (void)ready;
  randombytes_buf(key_.data(), key_.size());
}

std::uint64_t KeyedHash::operator()(std::string_view text) const {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key_.data());
  std::uint64_t value;
  // Takes the eight bytes in the machine's own order, so the number for one key and text depends
  // on the platform.
  std::memcpy(&value, out, sizeof value);
  return value;
}

}  // namespace arcela_core
