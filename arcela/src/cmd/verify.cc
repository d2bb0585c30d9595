#include "cmd/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "announcement.h"
#include "compare_json.h"
#include "crypto/checksum.h"
#include "crypto/decryptor.h"
#include "crypto/key.h"
#include "crypto/vault.h"
#include "format/csv.h"
#include "format/zip_reader.h"
#include "stream/ring.h"
#include "base/progress.h"
#include "base/text.h"
#include "base/threads.h"

namespace fs = std::filesystem;
namespace progress = arcela_core::progress;

namespace arcela::cmd::verify {

using announcement::Announcement;
using arcela_core::fail;
using arcela_core::Result;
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

// Tells `on_read` how far the reading has come.
class CountingReader : public arcela_core::Reader {
 public:
  CountingReader(arcela_core::Reader& in, std::uint64_t size, const std::function<void(std::uint64_t, std::uint64_t)>& on_read)
      : in_(in), size_(size), on_read_(on_read) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    auto n = in_.read(out);
    if (n) {
      read_ += *n;
      on_read_(read_, size_);
    }
    return n;
  }

 private:
  arcela_core::Reader& in_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  const std::function<void(std::uint64_t, std::uint64_t)>& on_read_;
};

// A file of the deposit, opened once: its checksum and its content come
// through this one descriptor.
Result<arcela_core::FileReader> open_regular(const fs::path& path) {
  auto file = TRY(arcela_core::FileReader::open(path));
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
Result<arcela_core::SecretBytes> unwrap(const Announcement& announcement, const fs::path& key_path,
                                        const std::string& origin) {
  auto private_key = TRY(arcela_core::crypto::key::read_private_key(key_path, origin));
  return announcement.decrypt_key(private_key.get(), key_path.native());
}

// The decryption's counter as from-announcement shows it: "k of TMB" as
// chunk k comes out, each line written over by the next, and a line feed
// at the end.
class Counted : public arcela_core::Reader {
 public:
  /// Shows nothing without `shown` (a window shows its own).
  Counted(arcela_core::Reader& plain, std::uint64_t size, bool shown)
      : plain_(plain), total_(size / arcela_core::crypto::vault::kChunkSize + 1), quiet_(!shown) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    std::size_t n = TRY(plain_.read(out));
    read_ += n;
    while (!quiet_ && shown_ * arcela_core::crypto::vault::kChunkSize < read_)
      (void)progress::write(progress::lines(), fmt::format("\r{} of {}MB", ++shown_, total_));
    return n;
  }
  void end() const {
    if (shown_ > 0) (void)progress::write(progress::lines(), "\n");
  }

 private:
  arcela_core::Reader& plain_;
  std::uint64_t total_;
  bool quiet_;
  std::uint64_t read_ = 0;
  std::uint64_t shown_ = 0;
};

// What decrypting and reading the archive gave: its files, the names
// Windows would lose, or which of the two failed and why.
struct Opened {
  std::optional<compare::Side> files;
  std::vector<std::string> files_shared;  ///< the folder components all its files share
  std::vector<std::string> warnings;
  std::size_t warnings_unnamed = 0;
  std::optional<std::string> decryption_error;
  std::optional<std::string> archive_error;
  bool out_of_memory = false;
};

// The names the report lists at most for one kind of finding; the rest are
// counted, so that a hostile archive cannot make the report itself huge.
constexpr std::size_t kMaxNamed = 1000;

// The ring between the decryption and the archive reader. The decryption
// yields a whole chunk at a time (its tag covers all of it), so the ring
// holds one chunk and a block more: the decryption lays down a chunk and
// starts on the next while the reader works through it. With half a chunk
// each side waited for the other and verify took 1.5 times as long.
constexpr std::size_t kRingBlockSize = 131072;
constexpr std::size_t kRingBlocks = arcela_core::crypto::vault::kChunkSize / kRingBlockSize + 1;

// Reads the archive from `in` into `opened`, entry by entry. Memory that
// runs out is noted, not thrown: another thread may still be pumping.
void read_archive(arcela_core::Reader& in, std::uint64_t size, const compare::Side* expected, Opened& opened,
                  arcela_core::Status& result) {
  try {
    arcela_core::io::ZipLimits limits;
    limits.total = size;
    limits.strict = true;
    limits.warn = [&](std::string_view name, std::string_view why) {
      if (opened.warnings.size() < kMaxNamed) opened.warnings.push_back(fmt::format("{} ({})", name, why));
      else ++opened.warnings_unnamed;
    };
    // Each file goes into the comparison's side as it is read: the archive's
    // list is never held in full. It should hold as many files as the list,
    // so its side is given that room at once instead of growing by copies.
    compare::SideBuilder builder(true);
    if (expected) builder.reserve(expected->size() + 1, expected->text_size() + 64 * (expected->size() + 1));
    result = arcela_core::io::read_zip(in, limits, [&](stats::Stats& file) { return builder.add(file); });
    if (result) {
      opened.files_shared = builder.shared_components();
      opened.files = builder.finish_uncut();
    }
  } catch (const std::bad_alloc&) {
    opened.out_of_memory = true;
  }
}

// Decrypts the object read through `sealed` and reads the archive in it.
// With `threads` above 1 the decryption runs on a thread of its own and
// hands the plaintext over through a ring; the reads, the errors and their
// order are the same either way. `expected` is the file list, when it could
// be read. With `counter` the decryption's counter is printed.
Opened open_archive(arcela_core::Reader& sealed, std::span<const std::uint8_t> key, const compare::Side* expected,
                    unsigned threads, bool counter) {
  arcela_core::crypto::vault::Decryptor plain(sealed, key);
  Opened opened;
  auto size = plain.start();
  if (!size) {
    opened.decryption_error = size.error().message();
    return opened;
  }
  // Taken before a thread runs: memory that runs out later must not unwind
  // past a thread that still runs.
  std::vector<std::uint8_t> block(65536);
  Counted counted(plain, *size, counter);
  arcela_core::stream::RingReader in(counted, kRingBlockSize, kRingBlocks, threads);

  arcela_core::Status files;
  read_archive(in, *size, expected, opened, files);
  if (opened.out_of_memory) {
    in.stop();
    counted.end();
    return opened;
  }
  bool decryption_failed = in.source_failed();
  if (!files && !decryption_failed) {
    opened.archive_error = files.error().message();
    // The archive broke off; the rest of the object is still authenticated.
    for (;;) {
      auto n = in.read(block);
      if (!n) {
        opened.decryption_error = n.error().message();
        break;
      }
      if (*n == 0) break;
    }
  }
  in.stop();
  counted.end();
  if (in.out_of_memory()) opened.out_of_memory = true;
  else if (decryption_failed) opened.decryption_error = plain.error()->message();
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

// The deposit's files, as the announcement names them.
struct Paths {
  fs::path object, list, key;
  std::string key_origin;  ///< where the key file's name came from
};

// Everything read and computed from the deposit, before it is judged.
struct Findings {
  Result<arcela_core::FileReader> object = fail("");
  std::optional<Result<std::string>> object_checksum;
  Result<std::string> list_checksum = fail("");
  Result<compare::Side> list = fail("");
  std::vector<std::string> list_shared;  ///< the folder components all rows share
  arcela_core::Status session_key;
  Opened opened;
};

// The announcement comes from another party and its names become file
// names here: one that reaches outside the input folder is refused.
arcela_core::Status check_names(const Announcement& announcement, bool key_file_given) {
  TRY(announcement::check_file_name("BASE_NAME", announcement.BASE_NAME));
  if (key_file_given) return {};
  return announcement::check_file_name("CERTIFICAAT", announcement.CERTIFICAAT);
}

// The fewest bytes an archive holds for a file of `size` bytes named
// `file` (less its folder): a local and a central header and the name in
// each, and the data.
unsigned __int128 least_archive_bytes(const stats::Stats& row) {
  return 30 + 46 + 2 * static_cast<unsigned __int128>(row.file.size()) + row.size;
}

// Reads the file list and its checksum through one descriptor. A list that
// names more than an object of `object_size` bytes could hold fails at the
// row that shows it, before it costs more memory; so the sizes a list that
// passes adds up stay far below 2^63, and the growth cannot wrap round.
void read_list(const fs::path& path, std::optional<std::uint64_t> object_size, Findings& found) {
  auto file = open_regular(path);
  if (!file) {
    found.list_checksum = fail(file.error());
    found.list = fail(file.error());
    return;
  }
  found.list_checksum = checksum_of(file->fd());
  compare::SideBuilder builder(true);
  // The file's text holds every entry's texts, and then some.
  struct stat info;
  if (::fstat(file->fd(), &info) == 0 && info.st_size > 0) builder.reserve(0, static_cast<std::size_t>(info.st_size));
  unsigned __int128 least = 22;  // the end record
  std::size_t rows = 0;
  auto read = arcela_core::io::read_csv(std::move(*file), [&](stats::Stats& row) -> arcela_core::Status {
    least += least_archive_bytes(row);
    ++rows;
    if (object_size && least > *object_size)
      return fail(fmt::format("de bestandenlijst beschrijft bij rij {} al meer dan een depotobject van {} bytes kan bevatten",
                              rows, *object_size));
    return builder.add(row);
  });
  if (!read) {
    found.list = fail(read.error());
    return;
  }
  found.list_shared = builder.shared_components();
  found.list = builder.finish_uncut();
}

// Reads the file list, unwraps the session key and reads the archive inside
// the object. The object is read once: its checksum is taken as it is
// decrypted, and over the rest of it after the decryption ended.
Findings gather(const Announcement& announcement, const Paths& paths, unsigned threads,
                const std::function<void(std::uint64_t, std::uint64_t)>& on_read) {
  Findings found;
  found.object = open_regular(paths.object);
  std::optional<std::uint64_t> object_size;
  if (struct stat info; found.object && ::fstat(found.object->fd(), &info) == 0)
    object_size = static_cast<std::uint64_t>(info.st_size);
  read_list(paths.list, object_size, found);
  auto session_key = unwrap(announcement, paths.key, paths.key_origin);
  if (!session_key) found.session_key = fail(session_key.error());
  if (found.object) {
    PositionalReader object(found.object->fd());
    struct stat info;
    std::uint64_t size = ::fstat(found.object->fd(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::optional<CountingReader> counted;
    if (on_read) counted.emplace(object, size, on_read);
    arcela_core::crypto::checksum::ChecksumReader sealed(counted ? static_cast<arcela_core::Reader&>(*counted) : object);
    if (session_key) {
      found.opened = open_archive(sealed, *session_key, found.list ? &*found.list : nullptr, threads, !on_read);
      sodium_memzero(session_key->data(), session_key->size());
    }
    found.object_checksum = sealed.finish();
  }
  return found;
}

// The checksums and the key, in the order they are reported.
void judge_inputs(const Announcement& announcement, const Paths& paths, const Findings& found, Checks& checks) {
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
std::optional<compare::Comparison> judge_contents(const Announcement& announcement, Findings& found, Checks& checks) {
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
  Paths paths{args.get_input_file(announcement.get_file_name("bin")),
              args.get_input_file(announcement.get_file_name("csv")),
              args.get_input_file(key_file.value_or("private-" + announcement.CERTIFICAAT + ".key")),
              announcement::key_origin(key_file, announcement)};
  progress::line("Controleer '{}' en '{}' met sleutel {}", paths.object, paths.list, paths.key);

  Findings found = gather(announcement, paths, threads, on_read);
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
  if (!windows_names.empty()) {
    out += "Waarschuwing: op Windows gaan deze namen verloren of botsen: ";
    for (std::size_t i = 0; i < windows_names.size(); ++i) out += (i ? ", " : "") + progress::outside(windows_names[i]);
    if (windows_names_unnamed) out += fmt::format(" en nog {} meer", windows_names_unnamed);
    out += '\n';
  }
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
      VerifyReport report = TRY(command.run(args, arcela_core::thread_count()));
      std::string text;
      if (command.json) {
        try {
          text = report.to_json().dump(2);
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
