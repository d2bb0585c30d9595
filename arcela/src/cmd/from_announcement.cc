#include "cmd/from_announcement.h"

#include <cstdio>

#include <fmt/format.h>
#include <sodium.h>

#include "cmd/decrypt_object.h"
#include "crypto/checksum.h"
#include "crypto/key.h"
#include "base/hex.h"
#include "base/progress.h"
#include "stream/counting_reader.h"
#include "system/file.h"
#include "system/path.h"

namespace fs = std::filesystem;
namespace progress = arcela_core::progress;

namespace arcela::cmd::from_announcement {

using announcement::Announcement;
using arcela_core::fail;
using arcela_core::Result;
using announcement::check_file_name;

const Row<FromAnnouncementArgs> FromAnnouncementArgs::row = {
    "from-announcement", "Ontsleutel een depotobject obv van een aanmeldbericht",
    [](Options& options, FromAnnouncementArgs& into) {
      options.required("ANNOUNCEMENT_FILE", into.announcement_file, "bestandsnaam van het aanmeldbericht")
          .optional("KEY_FILE", into.key_file, "key file om het depotobject mee te ontsleutelen");
    },
    // The archive is named after the announcement's BASE_NAME, in the output folder.
    [](const FromAnnouncementArgs& command, const Arguments& args) -> Result<std::string> {
      Announcement announcement = TRY(command.run(args));
      return "Bestand ontsleuteld uit aanmeldbericht naar: " +
             progress::outside(arcela_core::system::path_text(args.get_output_file(announcement.BASE_NAME))) + ".zip";
    },
};

namespace {

// The checksum of a large object takes a while: on a terminal its MB are
// counted beside the open checksum line.
Result<std::string> checksum_counted(arcela_core::stream::FileReader& object, const std::string& checking) {
  auto look = arcela_core::system::look(object.fd());
  if (!look) return fail(arcela_core::Error::from_errno(look.error()));
  progress::OpenLineCount count(progress::error_is_terminal(), checking, look->size);
  arcela_core::stream::CountingReader counted(object, count.tally());
  return arcela_core::crypto::checksum::calculate_reader_checksum(counted);
}

}  // namespace

Result<Announcement> FromAnnouncementArgs::run(const Arguments& args) const {
  fs::path announcement_path = args.get_input_file(announcement_file);
  progress::line("Ontsleutel depotobject uit aanmeldbericht {}", announcement_path);
  Announcement announcement = TRY(Announcement::read(announcement_path));
  TRY(check_file_name("BASE_NAME", announcement.BASE_NAME));
  TRY(args.check_output_name(announcement.get_file_name("zip")));
  // Before the checksum of the object, which takes a while for a large one.
  TRY(check_output_folder(args.get_output_file(announcement.get_file_name("zip"))));

  std::string object_name = announcement.get_file_name("bin");
  fs::path object_path = args.get_input_file(object_name);
  std::string checking = fmt::format("Checksum van het depot-object '{}'", progress::outside(arcela_core::system::path_text(object_path)));
  (void)progress::write(progress::lines(), checking);
  // The object is opened once: the bytes checked here are the bytes that are
  // decrypted below, whatever happens to the name meanwhile.
  auto object = arcela_core::stream::FileReader::open(object_path);
  if (!object)
    return fail(
        fmt::format("Checksum of '{}' failed: {}", progress::outside(arcela_core::system::path_text(object_path)), object.error().message()));
  arcela_core::system::advise_sequential(object->fd());
  std::string checksum = TRY(checksum_counted(*object, checking));
  if (checksum != announcement.CHECKSUM) {
    progress::line(" komt niet overeen met de verwachte waarde");
    return fail(fmt::format("Checksum van het depot-object '{}' komt niet overeen met de verwachte waarde",
                            progress::outside(arcela_core::system::path_text(object_path))));
  }
  progress::line(" komt overeen met de verwachte waarde");

  if (!key_file) {
    TRY(check_file_name("CERTIFICAAT", announcement.CERTIFICAAT));
  }
  fs::path key_path = args.get_input_file(key_file.value_or("private-" + announcement.CERTIFICAAT + ".key"));
  std::string origin = announcement::key_origin(key_file, announcement);
  auto private_key = TRY(arcela_core::crypto::key::read_private_key(key_path, origin));
  progress::line("Ontsleutel session key met privé sleutel notaris: {}", key_path);

  auto session_key = TRY(announcement.decrypt_key(private_key.get(), arcela_core::system::path_text(key_path)));
  private_key.reset();
  std::string session_key_hex = arcela_core::hex_encode(session_key);
  session_key.wipe();
  auto decrypted = decrypt_object(args, object_name, session_key_hex, *object);
  sodium_memzero(session_key_hex.data(), session_key_hex.size());
  if (!decrypted) return fail(decrypted.error());
  return announcement;
}

}  // namespace arcela::cmd::from_announcement
