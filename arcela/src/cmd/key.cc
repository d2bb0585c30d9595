#include "cmd/key.h"

#include <sodium.h>

#include "announcement.h"
#include "crypto/key.h"
#include "hex.h"

namespace arcela::cmd::key {

arcela_core::Result<std::string> KeyArgs::run() const {
  auto private_key = TRY(arcela_core::crypto::key::read_private_key(key_file));
  announcement::Announcement holder;
  holder.KEY = obj_key;
  auto session_key = TRY(holder.decrypt_key(private_key.get()));
  std::string text = arcela_core::hex_encode(session_key);
  sodium_memzero(session_key.data(), session_key.size());
  return text;
}

}  // namespace arcela::cmd::key
