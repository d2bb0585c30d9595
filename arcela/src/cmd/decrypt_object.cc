#include "cmd/decrypt_object.h"

#include <cstdio>

#include <fmt/format.h>

#include "crypto/vault.h"
#include "base/hex.h"
#include "base/progress.h"
#include "base/secret.h"
#include "base/text.h"
#include "system/file.h"
#include "system/path.h"

namespace fs = std::filesystem;

namespace arcela::cmd {

using arcela_core::fail;

std::optional<std::string> file_stem(std::string_view name) {
  std::string_view last = arcela_core::last_name(name);
  if (last.empty()) return std::nullopt;
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

namespace {

// A file of another kind (an announcement, a key file, an archive) read as
// a depot object has a header that claims an absurd size: it would count
// "1 of 5721234219523MB" into an output before failing. Such a file is
// refused before the output exists. A claim no further off than a cut or
// damaged object explains still goes to the vault, whose chunk errors tell
// where the object breaks.
arcela_core::Status check_depot_object(int fd, const fs::path& path, std::uint64_t length) {
  std::uint8_t header[8];
  if (length < 32) return {};
  auto got = arcela_core::system::read_at(fd, header, 0);
  if (!got || *got != sizeof header) return {};
  std::uint64_t claimed = 0;
  for (int i = 0; i < 8; ++i) claimed |= std::uint64_t{header[i]} << (8 * i);
  constexpr std::uint64_t kChunk = arcela_core::crypto::vault::kChunkSize;
  constexpr std::uint64_t kBeyondAnyArchive = std::uint64_t{1} << 48;  // 256 TiB
  if (claimed < kBeyondAnyArchive) {
    std::uint64_t needed = 32 + claimed + 16 * ((claimed + kChunk - 1) / kChunk);
    if (needed <= 2 * length + 2 * kChunk) return {};
  }
  return fail(fmt::format("'{}' is geen depotobject: de kop noemt {} bytes inhoud, maar het bestand is {} bytes lang",
                          arcela_core::progress::outside(arcela_core::system::path_text(path)), claimed, length));
}

// An object key is the session key wrapped with the notary's RSA key: as
// long as that key's modulus, 128 bytes for the smallest RSA key in use,
// 512 for the notary's 4,096 bits.
constexpr std::size_t kSmallestObjectKey = 128;

Result<fs::path> decrypt_open(const Arguments& args, const std::string& filename, const std::string& session_key,
                              arcela_core::stream::FileReader* object, arcela_core::stream::Reader* bytes,
                              const std::function<arcela_core::Status()>& before_commit) {
  auto stem = file_stem(filename);
  if (!stem) return fail("unable to derive base name from file name");
  TRY(args.check_output_name(*stem + ".zip"));
  fs::path output = args.get_output_file(*stem + ".zip");

  arcela_core::keep_out_of_core_dumps();
  auto decoded = arcela_core::hex_decode(arcela_core::trim_white_space(session_key));
  if (!decoded) return fail("Onbruikbare sessie-sleutel (heeft u onbedoeld een key-bestand gebruikt?)");
  // Held by its owner from here, so every way out wipes it.
  auto key = arcela_core::SecretBytes::taking(std::move(*decoded));
  if (key.size() >= kSmallestObjectKey)
    return fail(
        fmt::format("Onbruikbare sessie-sleutel: deze sleutel is {} bytes lang, een sessiesleutel 32; dit lijkt de "
                    "object-sleutel (KEY uit het aanmeldbericht)\n"
                    "Ontsleutel die eerst tot de sessiesleutel met: arcela key OBJ_KEY KEY_FILE",
                    key.size()));

  TRY(check_output_folder(output));

  // One descriptor from the size query to the last chunk: the file cannot
  // be swapped for another between them.
  fs::path input = args.get_input_file(filename);
  std::optional<arcela_core::stream::FileReader> opened;
  if (!object) {
    auto file = arcela_core::stream::FileReader::open(input);
    if (!file)
      return fail(file.error().about(fmt::format("Depotobject '{}'", arcela_core::system::path_text(input))));
    opened = std::move(*file);
    object = &*opened;
  } else if (auto rewound = arcela_core::system::rewind(object->fd()); !rewound) {
    return fail(arcela_core::Error::from_errno(rewound.error()));
  }
  auto in_look = arcela_core::system::look(object->fd());
  if (!in_look) return fail(arcela_core::Error::from_errno(in_look.error()));
  // A depot object named "x.zip" in a folder that is also the output folder
  // would be emptied by creating the output before it is read.
  if (auto out_look = arcela_core::system::look_at(output); out_look && out_look->id == in_look->id)
    return fail(fmt::format("Uitvoerbestand '{}' is het depotobject zelf; het zou worden overschreven",
                            arcela_core::progress::outside(arcela_core::system::path_text(output))));

  TRY(check_depot_object(object->fd(), input, in_look->size));
  // On Windows the look at the header moved the descriptor as well.
  if (auto rewound = arcela_core::system::rewind(object->fd()); !rewound)
    return fail(arcela_core::Error::from_errno(rewound.error()));
  arcela_core::progress::line("Ontsleutel depotobject '{}' ({} MB) met sessiesleutel naar '{}'", input,
                              in_look->size / 1048576, output);
  // A caller that checked the whole object refuses what the decryption would
  // leave unread; the decrypt command itself reads no further than the size.
  namespace vault = arcela_core::crypto::vault;
  auto decrypted = vault::decrypt(key, bytes ? *bytes : *object, output, opened ? vault::Rest::ignore : vault::Rest::refuse,
                                  args.threads, before_commit);
  key.wipe();
  if (!decrypted) return fail(decrypted.error());
  return output;
}

}  // namespace

Result<fs::path> decrypt_object(const Arguments& args, const std::string& filename, const std::string& session_key) {
  return decrypt_open(args, filename, session_key, nullptr, nullptr, {});
}

Result<fs::path> decrypt_object(const Arguments& args, const std::string& filename, const std::string& session_key,
                                arcela_core::stream::FileReader& object, arcela_core::stream::Reader& bytes,
                                const std::function<arcela_core::Status()>& before_commit) {
  return decrypt_open(args, filename, session_key, &object, &bytes, before_commit);
}

}  // namespace arcela::cmd
