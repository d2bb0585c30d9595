#include "cmd/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "announcement.h"
#include "cmd/from_announcement.h"
#include "crypto/checksum.h"
#include "crypto/decryptor.h"
#include "crypto/key.h"
#include "io/csv.h"
#include "io/zip_reader.h"
#include "text.h"

namespace fs = std::filesystem;

namespace arcela::cmd::verify {

using announcement::Announcement;
using arcela_core::fail;
using arcela_core::Result;
using arcela_core::Status;
namespace stats = arcela_core::stats;

namespace {

constexpr const char* kObjectChecksum = "checksum depot-object";
constexpr const char* kListChecksum = "checksum bestandenlijst";
constexpr const char* kSessionKey = "sessiesleutel";
constexpr const char* kDecryption = "ontsleuteling";
constexpr const char* kArchive = "archief";
constexpr const char* kComparison = "vergelijking met bestandenlijst";
constexpr const char* kFileCount = "aantal bestanden";

// Reads a file from a fixed offset on with pread, so that two readers can
// share one descriptor without sharing its offset.
class PositionalReader : public arcela_core::Reader {
 public:
  explicit PositionalReader(int fd) : fd_(fd) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    ssize_t n;
    do n = ::pread(fd_, out.data(), out.size(), offset_);
    while (n < 0 && errno == EINTR);
    if (n < 0) return arcela_core::fail_errno();
    offset_ += n;
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
  off_t offset_ = 0;
};

// A file of the deposit, opened once: its checksum and its content come
// through this one descriptor.
Result<arcela_core::FileReader> open_regular(const fs::path& path) {
  auto file = TRY(arcela_core::FileReader::open(path));
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return arcela_core::fail_errno();
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("'{}' is geen gewoon bestand", path.string()));
  ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

Result<std::string> checksum_of(int fd) {
  PositionalReader reader(fd);
  return arcela_core::crypto::checksum::calculate_reader_checksum(reader);
}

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
  return fmt::format("'{}' komt niet overeen met de verwachte waarde", path.string());
}

// The session key from the announcement's KEY and the notary's key file.
Result<arcela_core::Bytes> unwrap(const Announcement& announcement, const fs::path& key_path) {
  auto private_key = TRY(arcela_core::crypto::key::read_private_key(key_path));
  return announcement.decrypt_key(private_key.get());
}

// What decrypting and reading the archive gave: its files, or which of the
// two failed and why.
struct Opened {
  std::optional<stats::FileList> files;
  std::optional<std::string> decryption_error;
  std::optional<std::string> archive_error;
};

Opened open_archive(int fd, const arcela_core::Bytes& key) {
  PositionalReader sealed(fd);
  arcela_core::crypto::vault::Decryptor plain(sealed, key);
  Opened opened;
  auto size = plain.start();
  if (!size) {
    opened.decryption_error = size.error().message();
    return opened;
  }
  arcela_core::io::ZipLimits limits;
  limits.total = *size;
  auto files = arcela_core::io::read_zip(plain, limits);
  if (files) {
    opened.files = std::move(*files);
    return opened;
  }
  if (plain.error()) {
    opened.decryption_error = plain.error()->message();
    return opened;
  }
  opened.archive_error = files.error().message();
  // The archive broke off; the rest of the object is still authenticated.
  std::vector<std::uint8_t> block(65536);
  for (;;) {
    auto n = plain.read(block);
    if (!n) {
      opened.decryption_error = n.error().message();
      break;
    }
    if (*n == 0) break;
  }
  return opened;
}

const char* state_text(Check::State state) {
  switch (state) {
    case Check::State::passed: return "geslaagd";
    case Check::State::failed: return "mislukt";
    case Check::State::skipped: return "niet uitgevoerd";
  }
  return "";
}

}  // namespace

Result<VerifyReport> VerifyArgs::run(const Arguments& args, unsigned threads) const {
  fs::path announcement_path = args.get_input_file(announcement_file);
  fmt::print("Controleer depotobject uit aanmeldbericht {}\n", announcement_path.string());
  std::fflush(stdout);
  Announcement announcement = TRY(Announcement::read(announcement_path));
  for (auto [field, value] : {std::pair{"BASE_NAME", &announcement.BASE_NAME}, {"CERTIFICAAT", &announcement.CERTIFICAAT}}) {
    if (value == &announcement.CERTIFICAAT && key_file) continue;
    if (!from_announcement::is_plain_file_name(*value))
      return fail(fmt::format("{} in het aanmeldbericht is geen gewone bestandsnaam: {}", field, arcela_core::quote(*value)));
  }
  fs::path object_path = args.get_input_file(announcement.get_file_name("bin"));
  fs::path list_path = args.get_input_file(announcement.get_file_name("csv"));
  fs::path key_path = args.get_input_file(key_file.value_or("private-" + announcement.CERTIFICAAT + ".key"));
  fmt::print("Controleer '{}' en '{}' met sleutel {}\n", object_path.string(), list_path.string(), key_path.string());
  std::fflush(stdout);

  Checks checks;
  auto object = open_regular(object_path);
  // The object's checksum, beside the decryption when there are threads.
  std::optional<Result<std::string>> object_checksum;
  std::thread beside;
  if (object && threads > 1) beside = std::thread([&] { object_checksum = checksum_of(object->fd()); });
  else if (object) object_checksum = checksum_of(object->fd());

  std::optional<Result<std::string>> list_checksum;
  std::optional<Result<stats::FileList>> list;
  if (auto list_file = open_regular(list_path); list_file) {
    list_checksum = checksum_of(list_file->fd());
    list = arcela_core::io::read_csv(std::move(*list_file));
  } else {
    list_checksum = fail(list_file.error());
    list = fail(list_file.error());
  }

  auto session_key = unwrap(announcement, key_path);
  Opened opened;
  if (object && session_key) opened = open_archive(object->fd(), *session_key);
  if (session_key) sodium_memzero(session_key->data(), session_key->size());
  if (beside.joinable()) beside.join();

  if (!object) checks.fail(kObjectChecksum, object.error().message());
  else if (!*object_checksum) checks.fail(kObjectChecksum, object_checksum->error().message());
  else if (**object_checksum != announcement.CHECKSUM) checks.fail(kObjectChecksum, mismatch(object_path));
  else checks.pass(kObjectChecksum);

  if (!*list_checksum) checks.fail(kListChecksum, list_checksum->error().message());
  else if (**list_checksum != announcement.FINGERPRINT) checks.fail(kListChecksum, mismatch(list_path));
  else checks.pass(kListChecksum);

  if (!session_key) checks.fail(kSessionKey, session_key.error().message());
  else checks.pass(kSessionKey);

  if (!object || !session_key) checks.skip(kDecryption);
  else if (opened.decryption_error) checks.fail(kDecryption, *opened.decryption_error);
  else checks.pass(kDecryption);

  if (opened.archive_error) checks.fail(kArchive, *opened.archive_error);
  else if (opened.files) checks.pass(kArchive, fmt::format("{} bestanden", opened.files->size()));
  else checks.skip(kArchive);

  VerifyReport report;
  if (!*list) {
    checks.fail(kComparison, list->error().message());
  } else if (opened.files) {
    stats::FileList rows = **list;
    diff::strip_common_prefix(rows);
    diff::strip_common_prefix(*opened.files);
    auto compared = diff::compare_lists(std::move(rows), std::move(*opened.files));
    if (!compared) {
      checks.fail(kComparison, compared.error().message());
    } else {
      const diff::DiffResult& d = *compared;
      bool same = d.added.empty() && d.moved.empty() && d.removed.empty() && d.modified.empty() && d.growth == 0;
      if (same) checks.pass(kComparison);
      else checks.fail(kComparison, "het archief en de bestandenlijst verschillen");
      report.comparison = std::move(*compared);
    }
  } else {
    checks.skip(kComparison);
  }

  if (!*list) {
    checks.skip(kFileCount);
  } else if ((*list)->empty()) {
    checks.fail(kFileCount, "de bestandenlijst is leeg");
  } else if (announcement.FILE_COUNT != (*list)->size() - 1) {
    // make counts one less than the rows of the file list.
    checks.fail(kFileCount, fmt::format("FILE_COUNT is {}, bij {} bestanden in de bestandenlijst hoort {}",
                                        announcement.FILE_COUNT, (*list)->size(), (*list)->size() - 1));
  } else {
    checks.pass(kFileCount);
  }
  report.checks = checks.take();
  return report;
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
    if (!check.detail.empty()) out += fmt::format(" ({})", check.detail);
    out += '\n';
  }
  if (comparison) out += "\nArchief vergeleken met bestandenlijst:\n" + comparison->text();
  return out;
}

nlohmann::json VerifyReport::to_json(bool full) const {
  nlohmann::json list = nlohmann::json::array();
  for (const Check& check : checks)
    list.push_back({{"name", check.name}, {"result", state_text(check.state)}, {"detail", check.detail}});
  nlohmann::json compared = nullptr;
  if (comparison) compared = full ? comparison->to_json() : comparison->to_json_summary();
  return {{"checks", list}, {"comparison", compared}, {"passed", first_failure() == nullptr}};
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
      VerifyReport report = TRY(command.run(args));
      std::string text;
      if (command.json) {
        bool full = args.verbosity.verbose - args.verbosity.quiet == 1;
        try {
          text = report.to_json(full).dump(2);
        } catch (const nlohmann::json::exception& e) {
          return fail(e.what());
        }
      } else {
        text = report.text();
      }
      const Check* failed = report.first_failure();
      if (!failed) return command.json ? text : text + "\nDepotobject geverifieerd: het archief bevat precies de bestandenlijst";
      fmt::print("{}\n", text);
      std::fflush(stdout);
      if (failed->detail.empty()) return fail(fmt::format("Controle {} {}", failed->name, state_text(failed->state)));
      return fail(fmt::format("Controle {} mislukt: {}", failed->name, failed->detail));
    },
};

}  // namespace arcela::cmd::verify
