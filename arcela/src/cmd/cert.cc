#include "cmd/cert.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "crypto/key.h"
#include "output_file.h"
#include "progress.h"

namespace arcela::cmd::cert {

namespace {

using arcela_core::Result;
using arcela_core::Status;

/// Replaces `path` with a new file holding `text`, on disk before it returns:
/// a key lost in a crash loses every deposit wrapped to it. With
/// `owner_only` the new file is readable by its owner alone from the moment
/// it exists; whoever held the old file open keeps seeing the old one.
Status write_key_file(const std::filesystem::path& path, std::string_view text, bool owner_only) {
  auto out = TRY(arcela_core::OutputFile::create(path, owner_only ? 0600 : 0666));
  TRY(arcela_core::write_all(out.fd(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  return out.commit(true);
}

/// Holds PEM text of a private key and wipes it when released.
struct SecretText {
  std::string text;
  ~SecretText() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

const Row<CertArgs> CertArgs::row = {
    "cert", "Genereer een certicaat met een private en public key", [](Options&, CertArgs&) {},
    [](const CertArgs&, const Arguments& args) -> Result<std::string> {
      std::string folder = TRY(generate(args));
      return "Certificaat opgeslagen in: " + folder;
    },
};

Result<std::string> generate(const Arguments& args) {
  namespace key = arcela_core::crypto::key;
  key::KeyPair pair = TRY(key::generate_rsa());
  // Both texts first: an encoding failure writes no file at all.
  SecretText private_pem;
  private_pem.text = TRY(key::private_key_pem(pair.private_key.get()));
  std::string public_pem = TRY(key::public_key_pem(pair.public_key.get()));

  std::filesystem::path private_path = args.get_output_file("private.key");
  TRY(write_key_file(private_path, private_pem.text, true));
  arcela_core::progress::line("Private key opgeslagen in {}", private_path);

  std::filesystem::path public_path = args.get_output_file("public.key");
  TRY(write_key_file(public_path, public_pem, false));
  arcela_core::progress::line("Public key opgeslagen in {}", public_path);

  std::error_code error;
  std::filesystem::path folder = std::filesystem::canonical(args.output_folder, error);
  if (error) return arcela_core::fail(arcela_core::Error::from_errno(error.value()));
  return folder.string();
}

}  // namespace arcela::cmd::cert
