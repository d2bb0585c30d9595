#include "cmd/key.h"

#include <sodium.h>

#include "announcement.h"
#include "crypto/key.h"
#include "base/hex.h"
#include "base/text.h"
#include "system/path.h"

namespace arcela::cmd::key {

const Row<KeyArgs> KeyArgs::row = {
    "key", "Ontsleutel een object-sleutel",
    [](Options& options, KeyArgs& into) {
      options.required("OBJ_KEY", into.obj_key, "de object-sleutel")
          .required("KEY_FILE", into.key_file, "private key file om het depotobject mee te ontsleutelen");
    },
    [](const KeyArgs& command, const Arguments&) -> Result<std::string> {
      std::string session_key = TRY(command.run());
      return "Ontsleutelde sessie key: " + session_key;
    },
};

arcela_core::Result<std::string> KeyArgs::run() const {
  auto private_key = TRY(arcela_core::crypto::key::read_private_key(arcela_core::system::native_path(key_file), key_file_origin));
  announcement::Announcement holder;
  // Pasted from a mail or a terminal, the key may bring a blank or a line
  // end along, as the window's field does.
  holder.KEY = std::string(arcela_core::trim_white_space(obj_key));
  auto session_key = TRY(holder.decrypt_key(private_key.get(), key_file));
  std::string text = arcela_core::hex_encode(session_key);
  sodium_memzero(session_key.data(), session_key.size());
  return text;
}

}  // namespace arcela::cmd::key
