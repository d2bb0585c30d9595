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

// The object's checksum is taken beside its decryption, from the very bytes
// decrypted: one reader gives them to both. The verdict can only be known
// once the whole object is read, so every line after the open checksum line
// (the key file's, the decryption's and its counter) is held until then and
// shown only after the verdict that comes before it; the archive takes its
// name only once the checksum matched. When the checksum differs, nothing
// but the verdict is shown, as if nothing had been decrypted, and the
// archive is dropped.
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
  const std::string shown_path = progress::outside(arcela_core::system::path_text(object_path));
  std::string checking = fmt::format("Checksum van het depot-object '{}'", shown_path);
  (void)progress::write(progress::lines(), checking);
  // The object is opened once: the bytes checked are the bytes decrypted,
  // whatever happens to the name meanwhile.
  auto object = arcela_core::stream::FileReader::open(object_path);
  if (!object)
    return fail(fmt::format("Checksum of '{}' failed: {}", shown_path, object.error().message()));
  arcela_core::system::advise_sequential(object->fd());
  auto look = arcela_core::system::look(object->fd());
  if (!look) return fail(arcela_core::Error::from_errno(look.error()));

  // On a terminal the MB checked are counted beside the open checksum line.
  std::optional<progress::OpenLineCount> count(std::in_place, progress::error_is_terminal(), checking, look->size);
  arcela_core::stream::CountingReader counted(*object, count->tally());
  arcela_core::crypto::checksum::ChecksumReader hashed(counted, args.threads);
  progress::Hold held;
  std::optional<arcela_core::Status> verdict;
  auto judge = [&]() -> arcela_core::Status {
    if (verdict) return *verdict;
    auto checksum = hashed.finish();
    count.reset();
    if (!checksum) {
      held.drop();
      verdict = fail(checksum.error());
    } else if (*checksum != announcement.CHECKSUM) {
      held.drop();
      progress::line(" komt niet overeen met de verwachte waarde");
      verdict = fail(fmt::format("Checksum van het depot-object '{}' komt niet overeen met de verwachte waarde", shown_path));
    } else {
      (void)held.release(" komt overeen met de verwachte waarde\n");
      verdict = arcela_core::Status{};
    }
    return *verdict;
  };

  auto opened = [&]() -> arcela_core::Status {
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
    auto decrypted = decrypt_object(args, object_name, session_key_hex, *object, hashed, judge);
    sodium_memzero(session_key_hex.data(), session_key_hex.size());
    if (!decrypted) return fail(decrypted.error());
    return {};
  }();
  // Whatever stopped the work, the verdict on the checksum comes first.
  TRY(judge());
  if (!opened) return fail(opened.error());
  return announcement;
}

}  // namespace arcela::cmd::from_announcement
