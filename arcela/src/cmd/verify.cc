#include "cmd/verify.h"

#include <cstdio>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "announcement.h"
#include "cmd/name_warnings.h"
#include "compare_json.h"
#include "crypto/key.h"
#include "deposit/audit.h"
#include "base/progress.h"
#include "base/text.h"
#include "system/path.h"

namespace fs = std::filesystem;
namespace progress = arcela_core::progress;

namespace arcela::cmd::verify {

using announcement::Announcement;
using arcela_core::fail;
using arcela_core::Result;
using arcela_core::deposit::Audit;
using arcela_core::deposit::kMaxNamed;

namespace {

constexpr const char* kObjectChecksum = "checksum depot-object";
constexpr const char* kListChecksum = "checksum bestandenlijst";
constexpr const char* kSessionKey = "sessiesleutel";
constexpr const char* kDecryption = "ontsleuteling";
constexpr const char* kArchive = "archief";
constexpr const char* kComparison = "vergelijking met bestandenlijst";
constexpr const char* kFileCount = "aantal bestanden";

class Checks {
 public:
  Check& pass(const char* name, std::string detail = {}) { return add(name, Check::State::passed, std::move(detail)); }
  Check& fail(const char* name, std::string detail) { return add(name, Check::State::failed, std::move(detail)); }
  Check& skip(const char* name) { return add(name, Check::State::skipped, {}); }
  std::vector<Check> take() { return std::move(checks_); }

 private:
  Check& add(const char* name, Check::State state, std::string detail) {
    checks_.push_back({name, state, std::move(detail)});
    return checks_.back();
  }
  std::vector<Check> checks_;
};

std::string mismatch(const fs::path& path) {
  return fmt::format("'{}' komt niet overeen met de verwachte waarde", arcela_core::system::path_text(path));
}

// The session key from the announcement's KEY and the notary's key file.
Result<arcela_core::SecretBytes> unwrap(const Announcement& announcement, const fs::path& key_path,
                                        const std::string& origin) {
  auto private_key = TRY(arcela_core::crypto::key::read_private_key(key_path, origin));
  return announcement.decrypt_key(private_key.get(), arcela_core::system::path_text(key_path));
}

const char* state_text(Check::State state) {
  switch (state) {
    case Check::State::passed: return "geslaagd";
    case Check::State::failed: return "mislukt";
    case Check::State::skipped: return "niet uitgevoerd";
  }
  return "";
}

// The deposit's files, as the announcement names them.
struct Paths {
  fs::path object, list, key;
  std::string key_origin;  ///< where the key file's name came from
};

// The announcement comes from another party and its names become file
// names here: one that reaches outside the input folder is refused.
arcela_core::Status check_names(const Announcement& announcement, bool key_file_given) {
  TRY(announcement::check_file_name("BASE_NAME", announcement.BASE_NAME));
  if (key_file_given) return {};
  return announcement::check_file_name("CERTIFICAAT", announcement.CERTIFICAAT);
}



// The checksums and the key, in the order they are reported.
void judge_inputs(const Announcement& announcement, const Paths& paths, const Audit& found, Checks& checks) {
  if (!found.object) checks.fail(kObjectChecksum, found.object.error().message());
  else if (!*found.object_checksum) checks.fail(kObjectChecksum, found.object_checksum->error().message());
  else if (**found.object_checksum != announcement.CHECKSUM) checks.fail(kObjectChecksum, mismatch(paths.object));
  else checks.pass(kObjectChecksum);

  if (!found.list_checksum) checks.fail(kListChecksum, found.list_checksum.error().message());
  else if (*found.list_checksum != announcement.FINGERPRINT) checks.fail(kListChecksum, mismatch(paths.list));
  else checks.pass(kListChecksum);

  if (!found.session_key) checks.fail(kSessionKey, found.session_key.error().message());
  else checks.pass(kSessionKey);

  if (!found.object || !found.session_key) checks.skip(kDecryption);
  else if (found.opened.decryption_error) checks.fail(kDecryption, *found.opened.decryption_error);
  else checks.pass(kDecryption);

  if (found.opened.archive_error) checks.fail(kArchive, *found.opened.archive_error);
  else if (found.opened.files) checks.pass(kArchive, fmt::format("{} bestanden", found.opened.files->size()));
  else checks.skip(kArchive);
}

// How many leading folder components of the file list's rows stand before
// the archive's names. make writes both from one root: the list's folders
// begin with the source folder as it was given, the archive's names with
// its last name, so the list's rows lose what came before that name, found
// where the components the list's rows share line up with those the
// archive's names share (exactly, when one can; the first place that fits
// otherwise). Nothing else is cut: a file dropped from either side does not
// shift the other side's paths.
std::size_t root_cut(const std::vector<std::string>& list, const std::vector<std::string>& archive) {
  if (archive.empty()) return 0;
  std::optional<std::size_t> fitting;
  for (std::size_t k = 0; k < list.size(); ++k) {
    std::size_t shared = std::min(list.size() - k, archive.size());
    if (!std::equal(archive.begin(), archive.begin() + shared, list.begin() + k)) continue;
    if (list.size() - k == archive.size()) return k;
    if (!fitting) fitting = k;
  }
  return fitting.value_or(0);
}

// The archive against the file list (the file list the old side, paths
// compared exactly, each file's size with its checksum), then FILE_COUNT
// against the file list.
std::optional<compare::Comparison> judge_contents(const Announcement& announcement, Audit& found, Checks& checks) {
  std::optional<compare::Comparison> comparison;
  const std::size_t rows = found.list ? found.list->size() : 0;
  if (!found.list) {
    checks.fail(kComparison, found.list.error().message());
  } else if (found.opened.files) {
    found.list->drop_leading(root_cut(found.list_shared, found.opened.files_shared));
    comparison = compare::compare(*found.list, *found.opened.files, false);
    if (comparison->same()) checks.pass(kComparison);
    else checks.fail(kComparison, "het archief en de bestandenlijst verschillen");
  } else {
    checks.skip(kComparison);
  }

  if (!found.list) {
    checks.skip(kFileCount);
  } else if (rows == 0) {
    checks.fail(kFileCount, "de bestandenlijst is leeg");
  } else if (announcement.FILE_COUNT != rows - 1) {
    // make counts one less than the rows of the file list.
    checks.fail(kFileCount, fmt::format("FILE_COUNT is {}, bij {} bestanden in de bestandenlijst hoort {}",
                                        announcement.FILE_COUNT, rows, rows - 1));
  } else {
    checks.pass(kFileCount);
  }
  return comparison;
}

// Appends one line per name, at most kMaxNamed, and a count of the rest.
template <class Names, class Line>
void name_lines(std::string& out, const Names& names, Line line) {
  std::size_t shown = std::min(names.size(), kMaxNamed);
  for (std::size_t i = 0; i < shown; ++i) out += line(names[i]) + '\n';
  if (names.size() > shown) out += fmt::format("... en nog {} meer\n", names.size() - shown);
}

}  // namespace

KeyPlace key_place(const Arguments& args, const Announcement& announcement, const std::optional<std::string>& key_file) {
  return {args.get_input_file(key_file.value_or("private-" + announcement.CERTIFICAAT + ".key")),
          announcement::key_origin(key_file, announcement)};
}

Result<VerifyReport> VerifyArgs::run(const Arguments& args, unsigned threads) const {
  // The window runs this on a thread of its own: memory that runs out
  // anywhere in it ends as an error there too, not as an abort.
  try {
    return run_checks(args, threads);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

Result<VerifyReport> VerifyArgs::run_checks(const Arguments& args, unsigned threads) const {
  fs::path announcement_path = args.get_input_file(announcement_file);
  progress::line("Controleer depotobject uit aanmeldbericht {}", announcement_path);
  Announcement announcement = TRY(Announcement::read(announcement_path));
  TRY(check_names(announcement, key_file.has_value()));
  KeyPlace key = key_place(args, announcement, key_file);
  Paths paths{args.get_input_file(announcement.get_file_name("bin")),
              args.get_input_file(announcement.get_file_name("csv")), key.path, key.origin};
  progress::line("Controleer '{}' en '{}' met sleutel {}", paths.object, paths.list, paths.key);

  Audit found = arcela_core::deposit::audit(
      paths.object, paths.list, [&] { return unwrap(announcement, paths.key, paths.key_origin); }, threads, on_read);
  if (found.opened.out_of_memory) return fail("out of memory");
  Checks checks;
  judge_inputs(announcement, paths, found, checks);
  VerifyReport report;
  report.comparison = judge_contents(announcement, found, checks);
  report.checks = checks.take();
  report.windows_names = std::move(found.opened.warnings);
  report.windows_names_unnamed = found.opened.warnings_unnamed;
  return report;
}

std::string VerifyReport::verdict() const {
  const Check* failed = first_failure();
  if (!failed) return "Depotobject geverifieerd: het archief bevat precies de bestandenlijst";
  if (failed->detail.empty()) return fmt::format("Controle {} {}", failed->name, state_text(failed->state));
  return fmt::format("Controle {} mislukt: {}", failed->name, progress::outside(failed->detail));
}

const Check* VerifyReport::first_failure() const {
  for (const Check& check : checks)
    if (check.state != Check::State::passed) return &check;
  return nullptr;
}

std::string VerifyReport::text() const {
  std::string out;
  for (const Check& check : checks) {
    out += fmt::format("Controle {}: {}", check.name, state_text(check.state));
    if (!check.detail.empty()) out += fmt::format(" ({})", progress::outside(check.detail));
    out += '\n';
  }
  out += name_warning_line(windows_names, windows_names_unnamed);
  if (!comparison) return out;
  out += "\nArchief vergeleken met bestandenlijst:\n" + comparison->text();
  const compare::Comparison& c = *comparison;
  if (c.same()) return out;
  out += '\n';
  using progress::outside;
  name_lines(out, c.modified, [](const std::string& p) { return "Gewijzigd: " + outside(p); });
  name_lines(out, c.removed, [](const std::string& p) { return "Niet in het archief: " + outside(p); });
  name_lines(out, c.added, [](const std::string& p) { return "Niet in de bestandenlijst: " + outside(p); });
  name_lines(out, c.moved, [](const auto& m) { return "Verplaatst: " + outside(m.first) + " -> " + outside(m.second); });
  return out;
}

nlohmann::json VerifyReport::to_json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const Check& check : checks)
    list.push_back({{"name", check.name}, {"result", state_text(check.state)}, {"detail", check.detail}});
  nlohmann::json compared = nullptr;
  if (comparison) {
    compared = compare_json::to_json(*comparison);
    compared["unmodified"] = comparison->unmodified_count();
  }
  nlohmann::json windows = windows_names;
  return {{"checks", list},
          {"comparison", compared},
          {"windows_names", windows},
          {"windows_names_unnamed", windows_names_unnamed},
          {"passed", first_failure() == nullptr}};
}

const Row<VerifyArgs> VerifyArgs::row = {
    "verify", "Controleer een depotobject obv van een aanmeldbericht, zonder het uit te pakken",
    [](Options& options, VerifyArgs& into) {
      options.required("ANNOUNCEMENT_FILE", into.announcement_file, "bestandsnaam van het aanmeldbericht")
          .optional("KEY_FILE", into.key_file, "key file om het depotobject mee te ontsleutelen")
          .flag("-j,--json", into.json, "gebruik JSON voor het resultaat");
    },
    // The report is the result; when a check failed it is printed here and
    // the run ends with the first failed check.
    [](const VerifyArgs& command, const Arguments& args) -> Result<std::string> {
      VerifyReport report = TRY(command.run(args, args.threads));
      std::string text;
      if (command.json) {
        try {
          text = compare_json::dump(report.to_json());
        } catch (const nlohmann::json::exception& e) {
          return fail(e.what());
        }
      } else {
        text = report.text();
      }
      if (!report.first_failure()) return command.json ? text : text + "\n" + report.verdict();
      fmt::print("{}\n", arcela_core::escape_controls(text));
      std::fflush(stdout);
      return fail(report.verdict());
    },
};

}  // namespace arcela::cmd::verify
