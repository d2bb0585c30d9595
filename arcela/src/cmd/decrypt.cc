/*
 * Binds the command line's two arguments to DecryptArgs and passes them to decrypt_object, whose
 * path becomes the reply.
 */
#include "cmd/decrypt.h"

#include "cmd/decrypt_object.h"
#include "system/path.h"

namespace arcela::cmd::decrypt {

const Row<DecryptArgs> DecryptArgs::row = {
    "decrypt", "Ontsleutel een depotobject",
    [](Options& options, DecryptArgs& into) {
      options.required("FILENAME", into.filename, "bestandsnaam van het depotobject")
          .required("SESSION_KEY", into.session_key, "eenmalige sleutel zoals ontvangen van de notaris");
    },
    [](const DecryptArgs& command, const Arguments& args) -> Result<std::string> {
      // An error leaves here through TRY, so the success text is only built once decryption has
      // returned a path.
      std::filesystem::path output = TRY(command.run(args));
      return "Bestand ontsleuteld naar: " + arcela_core::system::path_text(output);
    },
};

// Without an open reader, decrypt_open opens the file itself.
Result<std::filesystem::path> DecryptArgs::run(const Arguments& args) const {
  return decrypt_object(args, filename, session_key);
}

}  // namespace arcela::cmd::decrypt
