#include "cmd/cert.h"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "cmd/existing_file.h"
#include "crypto/key.h"
#include "stream/output_file.h"
#include "base/secret.h"
#include "base/progress.h"
#include "system/path.h"

namespace arcela::cmd::cert {

namespace {

using arcela_core::Result;
using arcela_core::Status;
using arcela_core::stream::OutputFile;

/// The output file for `path`; an error names it.
Result<OutputFile> create_output(const std::filesystem::path& path, bool owner_only) {
  auto created = OutputFile::create(path, owner_only ? 0600 : 0666);
  if (!created)
    return arcela_core::fail(
        created.error().about(fmt::format("Uitvoerbestand '{}'", arcela_core::system::path_text(path))));
  return created;
}

/// A new file for `path` holding `text`, on disk but not yet in place: a key
/// lost in a crash loses every deposit wrapped to it. With `owner_only` it
/// gets mode 0600 when it is put in place; until then it is 0600 anyway.
Result<OutputFile> write_key_file(const std::filesystem::path& path, std::string_view text, bool owner_only) {
  auto out = TRY(create_output(path, owner_only));
  TRY(out.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  TRY(out.sync());
  return out;
}

/// A copy of the key file at `path` as `path` + ".bak", on disk but not yet
/// in place, replacing an older copy once it is committed; owner-only for a
/// private key. Nothing when no regular file is at `path` (a link planted
/// there is replaced, and its target left as it is). The original is read
/// through one descriptor, without blocking on a FIFO.
Result<std::optional<OutputFile>> back_up(const std::filesystem::path& path, bool owner_only) {
  auto opened = open_existing_file(path);
  if (!opened)
    return arcela_core::fail(
        opened.error().wrap(fmt::format("De bestaande sleutel '{}' kan niet worden bewaard",
                                        arcela_core::system::path_text(path))));
  if (!*opened) return std::nullopt;
  arcela_core::stream::UniqueFd original = std::move(**opened);
  std::filesystem::path backup = arcela_core::system::native_path(arcela_core::system::path_text(path) + ".bak");
  auto out = TRY(create_output(backup, owner_only));
  arcela_core::stream::FileReader reader(std::move(original));
  arcela_core::SecretBytes block(65536);
  for (;;) {
    std::size_t n = TRY(reader.read({block.data(), block.size()}));
    if (n == 0) break;
    TRY(out.write({block.data(), n}));
  }
  TRY(out.sync());
  return std::optional<OutputFile>(std::move(out));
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
  std::filesystem::path private_path = args.get_output_file("private.key");
  std::filesystem::path public_path = args.get_output_file("public.key");
  // Before the key pair, which takes a while to make.
  TRY(check_output_folder(private_path));
  TRY(check_output_folder(public_path));
  key::KeyPair pair = TRY(key::generate_rsa());
  // Both texts first: an encoding failure writes no file at all.
  SecretText private_pem;
  private_pem.text = TRY(key::private_key_pem(pair.private_key.get()));
  std::string public_pem = TRY(key::public_key_pem(pair.public_key.get()));

  // Both new keys, and copies of the pair they replace, are written and on
  // disk before any name changes: a failure keeps the old pair whole.
  auto private_out = TRY(write_key_file(private_path, private_pem.text, true));
  auto public_out = TRY(write_key_file(public_path, public_pem, false));
  auto private_backup = TRY(back_up(private_path, true));
  auto public_backup = TRY(back_up(public_path, false));
  // All four or none: a new private key never stands beside the old public
  // key, and the backups change only with the pair they keep.
  std::vector<OutputFile*> outputs;
  if (private_backup) outputs.push_back(&*private_backup);
  if (public_backup) outputs.push_back(&*public_backup);
  outputs.push_back(&private_out);
  outputs.push_back(&public_out);
  TRY(arcela_core::stream::commit_together(outputs, true));
  arcela_core::progress::line("Private key opgeslagen in {}", private_path);
  arcela_core::progress::line("Public key opgeslagen in {}", public_path);

  auto folder = arcela_core::system::resolved_path(args.output_folder);
  if (!folder)
    return arcela_core::fail(arcela_core::Error::from_errno(folder.error())
                                 .about(fmt::format("Map '{}'", arcela_core::system::path_text(args.output_folder))));
  return arcela_core::system::path_text(*folder);
}

}  // namespace arcela::cmd::cert
