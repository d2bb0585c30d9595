#include "cmd/make.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base/progress.h"
#include "base/text.h"
#include "cmd/make_source.h"
#include "cmd/name_warnings.h"
#include "cmd/utc_offset.h"
#include "crypto/key.h"
#include "deposit/pack.h"
#include "stream/output_file.h"
#include "system/path.h"
#include "version.h"

namespace fs = std::filesystem;
namespace progress = arcela_core::progress;

namespace arcela::cmd::make {

using arcela_core::fail;
using arcela_core::stream::FileLook;

namespace {

Result<std::string> base_name_of(const MakeArgs& make_args) {
  if (make_args.base_name) return *make_args.base_name;
  auto name = last_name(make_args.src_folder);
  if (!name || !arcela_core::is_valid_utf8(*name))
    return fail(
        fmt::format("unable to derive base name from src folder\n"
                    "Geef de naam van de uitvoerbestanden als derde argument (BASE_NAME): arcela make {} {} "
                    "BASE_NAME",
                    progress::outside(make_args.number), progress::outside(arcela_core::system::path_text(make_args.src_folder))));
  return *name;
}

// The four output paths for `base`, in the output folder.
OutputPaths output_paths(const Arguments& args, const std::string& base) {
  return {args.get_output_file(base + ".zip"), args.get_output_file(base + ".bin"), args.get_output_file(base + ".csv"),
          args.get_output_file(base + ".json")};
}

// A run whose output folder lies inside its source folder would archive its
// own outputs and could replace the folder's own files: the previous run's
// outputs found at the output names are left out of the archive, and so of
// the file list, which names exactly what the archive holds; any other file
// there ends the run before anything is done, with the way out. This run's
// outputs are created after the walk.
Result<std::vector<FileLook>> own_outputs(const MakeArgs& make_args, const OutputPaths& paths, const fs::path& source,
                                          const std::string& base) {
  auto own = outputs_in_source(paths, source, base);
  if (own) return own;
  std::string shown = progress::outside(arcela_core::system::path_text(make_args.src_folder));
  return fail(fmt::format(
      "{}\n"
      "Geef de uitvoerbestanden een andere naam als derde argument (BASE_NAME): arcela make {} {} "
      "BASE_NAME\n"
      "of schrijf ze buiten de bronmap: arcela --output-folder OUTPUT_FOLDER make {} {}",
      own.error().message(), progress::outside(make_args.number), shown, progress::outside(make_args.number), shown));
}

// The notary's key as the platform gave it: whoever can undo the wrapping
// of the session key with it opens the deposit, so a key of too few bits or
// with a public exponent other than 65537 (1 wraps nothing) is refused, by
// the certificate it belongs to.
arcela_core::Status check_notary_key(EVP_PKEY* key, const std::string& certificaat) {
  auto checked = arcela_core::crypto::key::demand_strong_rsa(key);
  if (checked) checked = arcela_core::crypto::key::demand_standard_exponent(key);
  if (checked) return {};
  return fail(checked.error().about(
      fmt::format("Sleutel van certificaat '{}' (KEY van het platform)", progress::outside(certificaat))));
}

// One of the four outputs, created; an error names it.
Result<arcela_core::stream::OutputFile> create_output(const fs::path& path) {
  auto created = arcela_core::stream::OutputFile::create(path);
  if (!created)
    return fail(created.error().about(fmt::format("Uitvoerbestand '{}'", arcela_core::system::path_text(path))));
  return created;
}

// The four files of a deposit, written unseen and put under their names
// together at the very end, all or none: a make that fails or is
// interrupted, or whose earlier files cannot all be replaced (one held open
// by another program), leaves the earlier deposit's four files as they were.
struct Deposit {
  arcela_core::stream::OutputFile archive, object, list, announcement;

  static Result<Deposit> create(const fs::path& archive, const fs::path& object, const fs::path& list,
                                const fs::path& announcement) {
    auto archive_out = TRY(create_output(archive));
    auto object_out = TRY(create_output(object));
    auto list_out = TRY(create_output(list));
    auto announcement_out = TRY(create_output(announcement));
    return Deposit{std::move(archive_out), std::move(object_out), std::move(list_out), std::move(announcement_out)};
  }

  // An earlier deposit's archive and object are freed side by side after
  // the commit, not one after the other within it.
  arcela_core::Status commit() {
    std::vector<arcela_core::stream::UniqueFd> replaced;
    replaced.push_back(archive.hold_replaced());
    replaced.push_back(object.hold_replaced());
    arcela_core::stream::OutputFile* const outputs[] = {&archive, &object, &list, &announcement};
    TRY(arcela_core::stream::commit_together(outputs));
    arcela_core::stream::let_go(std::move(replaced));
    return {};
  }
};

}  // namespace

const Row<MakeArgs> MakeArgs::row = {
    "make", "Genereer een versleuteld depotobject en aanmeldbericht",
    [](Options& options, MakeArgs& into) {
      options.required("NUMBER", into.number, "unieke identifier van het dossier (of registratienummer van het depot)")
          .required("SRC_FOLDER", into.src_folder,
                    "de bronmap die alle bestanden bevat die moeten worden opgenomen in het depotobject")
          .optional("BASE_NAME", into.base_name, "Naam van de uitvoerbestanden (zonder extensie)");
    },
    [](const MakeArgs& command, const Arguments& args) -> Result<std::string> {
      MakeArgs::Warned warned;
      Announcement announcement = TRY(command.run(args, &warned));
      return report(announcement, warned);
    },
};

std::string format_time(const timespec& moment) {
  std::tm local{};
  localtime_r(&moment.tv_sec, &local);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = date;
  long nanos = moment.tv_nsec;
  if (nanos % 1000000 == 0 && nanos != 0) text += fmt::format(".{:03}", nanos / 1000000);
  else if (nanos % 1000 == 0 && nanos != 0) text += fmt::format(".{:06}", nanos / 1000);
  else if (nanos != 0) text += fmt::format(".{:09}", nanos);
  long offset = utc_offset(moment.tv_sec, local);
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  text += fmt::format(" {}{:02}:{:02}", sign, offset / 3600, offset / 60 % 60);
  if (offset % 60 != 0) text += fmt::format(":{:02}", offset % 60);
  return text;
}

Result<Announcement> MakeArgs::run(const Arguments& args, Warned* warned) const {
  TRY(args.check_host());
  // What would end the run after the platform's answer ends it before the
  // question: an output folder that cannot be written, an output that would
  // replace a file of the source. Without a base name the run ends after
  // the answer, as it always did. A name that is a device on this system
  // ("aux") is refused too; the four outputs share it.
  const fs::path source = resolve_source(src_folder);
  if (auto base = base_name_of(*this)) {
    TRY(args.check_output_name(*base + ".zip"));
    OutputPaths paths = output_paths(args, *base);
    // Each of the four: a folder at any one of their names is refused now,
    // by its name, not when the outputs are created after the walk.
    for (const fs::path* output : {&paths.archive, &paths.object, &paths.list, &paths.announcement})
      TRY(check_output_folder(*output));
    TRY(own_outputs(*this, paths, source, *base));
  }
  std::string url = args.get_url({"staging", number});
  progress::line("Getting depot data from server: {}", url);
  // The source folder is looked at while the platform answers: only the
  // archive's walk uses what is seen, so nothing shows of it before then.
  // Which file each is the walk asks again of the files it might leave out.
  arcela_core::tree::TreeScan scan(source, args.threads, arcela_core::tree::TreeScan::kAhead,
                                   {.identify_files = false});
  auto response = TRY(api::get_notaris_key(url));
  return process(args, response, &scan, &source, warned);
}

Result<Announcement> MakeArgs::process(const Arguments& args, const api::MakeResponse& response,
                                       arcela_core::tree::TreeScan* scan, const fs::path* resolved,
                                       Warned* warned) const {
  std::string base = TRY(base_name_of(*this));
  // The system clock, as timespec_get gives it where the C library has it.
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec now{};
  now.tv_sec = static_cast<std::time_t>(seconds.count());
  now.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  Announcement announcement = Announcement::new_(base, format_time(now), kVersion);

  // Resolved once: the walk, the archive's names and the file list's folders
  // all come from this one path.
  const fs::path source = resolved ? *resolved : resolve_source(src_folder);
  OutputPaths paths = output_paths(args, base);
  const fs::path &archive = paths.archive, &object = paths.object, &file_list = paths.list,
                 &announcement_path = paths.announcement;
  std::vector<FileLook> own = TRY(own_outputs(*this, paths, source, base));

  progress::line("Zipping files in '{}'", archive);
  // The walk checks every name before any output is created, and an empty
  // source ends the run there. The archive's size is known once the walk
  // has planned it, so the encrypting line comes then, and each MB's
  // counter line as the archive is sealed into the object.
  auto plan = TRY(arcela_core::deposit::plan_archive(source, std::time(nullptr), own,
                                                     {.checksums = true, .scan = scan, .threads = args.threads}));
  if (plan.files() == 0) return fail("No files in source folder");
  Deposit deposit = TRY(Deposit::create(archive, object, file_list, announcement_path));
  auto sealed = TRY(
      arcela_core::deposit::write_sealed(plan, deposit.archive, deposit.object, args.threads, [&](std::uint64_t size) {
        progress::line("Encrypting files in '{}' ({:.2f} MB)", object, static_cast<double>(size) / 1048576.0);
      }));
  {
    // The session key is wiped on every way out of the step that needs it.
    auto session_key = std::move(sealed.session_key);
    progress::line("Calculating checksum for '{}'", object);
    announcement.CHECKSUM = std::move(sealed.checksum);
    auto public_key = TRY(arcela_core::crypto::key::parse_public_key(response.KEY));
    TRY(check_notary_key(public_key.get(), response.CERTIFICAAT));
    TRY(announcement.encrypt_and_set_key(public_key.get(), session_key));
  }
  announcement.DEPOT = response.DEPOT;
  announcement.CERTIFICAAT = response.CERTIFICAAT;

  progress::line("Collecting file list '{}'", file_list);
  auto list = TRY(arcela_core::deposit::write_list(plan, deposit.list));
  announcement.FILE_COUNT = list.rows - 1;
  announcement.FINGERPRINT = std::move(list.checksum);

  progress::line("Writing announcement '{}'", announcement_path);
  TRY(announcement.write(deposit.announcement));
  TRY(deposit.commit());
  if (warned) *warned = {plan.warnings(), plan.warnings_unnamed()};
  return announcement;
}

std::string report(const Announcement& a) {
  return fmt::format(
      "Depot-object voor depot {0} aangemaakt in '{1}.bin' en versleuteld met certificaat {2}'.\n"
      "    \n"
      "U kunt de inhoud van het depot-object inspecteren in '{1}.zip'.\n"
      "\n"
      "Om het depot-object ter deponering aan te bieden, volgt u de volgende stappen:\n"
      "1. plaats bestanden '{1}.bin' en '{1}.csv' in uw staging area\n"
      "2. dien het aanmeldbericht in met het commando: arcela send {1}.json <private_key_file>",
      progress::outside(a.DEPOT), progress::outside(a.BASE_NAME), progress::outside(a.CERTIFICAAT));
}

std::string report(const Announcement& announcement, const MakeArgs::Warned& warned) {
  std::string line = name_warning_line(warned.names, warned.unnamed);
  if (line.empty()) return report(announcement);
  line.pop_back();  // the front end ends the text
  return report(announcement) + "\n\n" + line;
}

}  // namespace arcela::cmd::make
