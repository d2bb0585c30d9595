#include "cmd/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "announcement.h"
#include "block_pipe.h"
#include "compare_json.h"
#include "crypto/checksum.h"
#include "crypto/decryptor.h"
#include "crypto/key.h"
#include "crypto/vault.h"
#include "io/csv.h"
#include "io/zip_reader.h"
#include "progress.h"
#include "text.h"
#include "threads.h"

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

// What decrypting and reading the archive gave: its files, or which of the
// two failed and why.
struct Opened {
  std::optional<compare::Side> files;
  std::optional<std::string> decryption_error;
  std::optional<std::string> archive_error;
};

// The pipe between the decryption and the archive reader. The decryption
// yields a whole chunk at a time (its tag covers all of it), so the pipe
// holds one chunk and a block more: the decryption lays down a chunk and
// starts on the next while the reader works through it. With half a chunk
// each side waited for the other and verify took 1.5 times as long.
constexpr std::size_t kPipeBlockSize = 131072;
constexpr std::size_t kPipeBlocks = arcela_core::crypto::vault::kChunkSize / kPipeBlockSize + 1;

// Decrypts the object read through `sealed` and reads the archive in it.
// With `threads` above 1 the decryption runs on a thread of its own and
// hands the plaintext over through a pipe; the reads, the errors and their
// order are the same either way. `expected` is the file list, when it could
// be read: the archive should hold as many files with the same names, so
// its side is given that room (and some for the prefix) at once instead of
// growing by copies. With `counter` the decryption's counter is printed.
Opened open_archive(arcela_core::Reader& sealed, std::span<const std::uint8_t> key, const compare::Side* expected,
                    unsigned threads, bool counter) {
  arcela_core::crypto::vault::Decryptor plain(sealed, key);
  Opened opened;
  auto size = plain.start();
  if (!size) {
    opened.decryption_error = size.error().message();
    return opened;
  }
  Counted counted(plain, *size, counter);
  std::optional<BlockPipe> pipe;
  std::thread decrypting;
  if (threads > 1) {
    pipe.emplace(kPipeBlocks, kPipeBlockSize);
    try {
      decrypting = std::thread([&] { pipe->pump(counted); });
    } catch (const std::system_error&) {
      pipe.reset();  // no thread to be had: all on this one
    }
  }
  arcela_core::Reader& in = pipe ? static_cast<arcela_core::Reader&>(*pipe) : counted;

  arcela_core::io::ZipLimits limits;
  limits.total = *size;
  // Each file goes into the comparison's side as it is read: the archive's
  // list is never held in full.
  compare::SideBuilder builder;
  if (expected) builder.reserve(expected->size() + 1, expected->text_size() + 64 * (expected->size() + 1));
  auto files = arcela_core::io::read_zip(in, limits, [&](stats::Stats& file) { return builder.add(file); });
  bool decryption_failed = pipe ? pipe->error_delivered() : plain.error().has_value();
  if (files) {
    opened.files = builder.finish();
  } else if (!decryption_failed) {
    opened.archive_error = files.error().message();
    // The archive broke off; the rest of the object is still authenticated.
    std::vector<std::uint8_t> block(65536);
    for (;;) {
      auto n = in.read(block);
      if (!n) {
        opened.decryption_error = n.error().message();
        break;
      }
      if (*n == 0) break;
    }
  }
  if (decrypting.joinable()) decrypting.join();
  counted.end();
  if (decryption_failed) opened.decryption_error = plain.error()->message();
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

// Reads the file list and its checksum through one descriptor.
void read_list(const fs::path& path, Findings& found) {
  auto file = open_regular(path);
  if (!file) {
    found.list_checksum = fail(file.error());
    found.list = fail(file.error());
    return;
  }
  found.list_checksum = checksum_of(file->fd());
  compare::SideBuilder builder;
  // The file's text holds every entry's texts, and then some.
  struct stat info;
  if (::fstat(file->fd(), &info) == 0 && info.st_size > 0) builder.reserve(0, static_cast<std::size_t>(info.st_size));
  auto read = arcela_core::io::read_csv(std::move(*file), [&](stats::Stats& row) { return builder.add(row); });
  if (read) found.list = builder.finish();
  else found.list = fail(read.error());
}

// Reads the file list, unwraps the session key and reads the archive inside
// the object. The object is read once: its checksum is taken as it is
// decrypted, and over the rest of it after the decryption ended.
Findings gather(const Announcement& announcement, const Paths& paths, unsigned threads,
                const std::function<void(std::uint64_t, std::uint64_t)>& on_read) {
  Findings found;
  found.object = open_regular(paths.object);
  read_list(paths.list, found);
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

// The archive against the file list (as diff compares them, the file list
// the old side), then FILE_COUNT against the file list.
std::optional<compare::Comparison> judge_contents(const Announcement& announcement, Findings& found, Checks& checks) {
  std::optional<compare::Comparison> comparison;
  const std::size_t rows = found.list ? found.list->size() : 0;
  if (!found.list) {
    checks.fail(kComparison, found.list.error().message());
  } else if (found.opened.files) {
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

}  // namespace

Result<VerifyReport> VerifyArgs::run(const Arguments& args, unsigned threads) const {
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
  Checks checks;
  judge_inputs(announcement, paths, found, checks);
  VerifyReport report;
  report.comparison = judge_contents(announcement, found, checks);
  report.checks = checks.take();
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
  if (comparison) out += "\nArchief vergeleken met bestandenlijst:\n" + comparison->text();
  return out;
}

nlohmann::json VerifyReport::to_json(bool full) const {
  nlohmann::json list = nlohmann::json::array();
  for (const Check& check : checks)
    list.push_back({{"name", check.name}, {"result", state_text(check.state)}, {"detail", check.detail}});
  nlohmann::json compared = nullptr;
  if (comparison) compared = full ? compare::to_json(*comparison) : compare::to_json_summary(*comparison);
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
      VerifyReport report = TRY(command.run(args, arcela_core::thread_count()));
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
      if (!report.first_failure()) return command.json ? text : text + "\n" + report.verdict();
      fmt::print("{}\n", arcela_core::escape_controls(text));
      std::fflush(stdout);
      return fail(report.verdict());
    },
};

}  // namespace arcela::cmd::verify
