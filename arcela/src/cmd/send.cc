#include "cmd/send.h"

#include <cstdlib>

#include "announcement.h"
#include "api.h"
#include "crypto/key.h"
#include "crypto/sign.h"
#include "system/path.h"

namespace arcela::cmd::send {

using announcement::Announcement;
namespace crypto = arcela_core::crypto;

const Row<SendArgs> SendArgs::row = {
    "send", "Onderteken en verzend een aanmeldbericht",
    [](Options& options, SendArgs& into) {
      options.required("ANNOUNCEMENT", into.announcement, "bestandsnaam van het aanmeldbericht")
          .required("KEY", into.key,
                    "private key om aanmeldbericht mee te ondertekenen (kan ook worden opgegeven via de "
                    "omgevingsvariabele ARCELA_KEY)",
                    "ARCELA_KEY");
    },
    [](const SendArgs& command, const Arguments& args) { return command.run(args); },
};

namespace {

// The parser takes KEY from ARCELA_KEY when it is not given; a name equal
// to that variable's came from there, or names the same file anyway.
std::string key_origin(const std::string& key) {
  const char* from_environment = std::getenv("ARCELA_KEY");
  if (from_environment != nullptr && key == from_environment) return " (ARCELA_KEY)";
  return " (argument KEY)";
}

}  // namespace

// Reads the announcement, forms its compact text and signs exactly those
// bytes with the licensor's key. Nothing is sent: a failure here means the
// platform never heard of it.
Result<std::pair<std::string, arcela_core::Bytes>> SendArgs::prepare(const Arguments& args) const {
  Announcement record = TRY(Announcement::read(args.input_folder / announcement));
  std::string bericht = record.compact();
  crypto::EvpPkey private_key =
      TRY(crypto::key::read_private_key(args.input_folder / key, key_origin(arcela_core::system::path_text(key))));
  arcela_core::Bytes signature = TRY(crypto::sign::sign_string(private_key.get(), bericht));
  return std::pair{std::move(bericht), std::move(signature)};
}

Result<std::string> SendArgs::run(const Arguments& args) const {
  TRY(args.check_host());
  auto [bericht, signature] = TRY(prepare(args));
  std::string url = args.get_url({"announce"});
  return api::send_announcement(std::move(url), std::move(bericht), arcela_core::hex_encode(signature));
}

}  // namespace arcela::cmd::send
