#include "deposit/audit.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include <fmt/format.h>

#include "base/progress.h"
#include "base/text.h"
#include "crypto/checksum.h"
#include "crypto/decryptor.h"
#include "crypto/vault.h"
#include "format/csv.h"
#include "format/zip_reader.h"
#include "system/file.h"
#include "system/path.h"

namespace arcela_core::deposit {

namespace fs = std::filesystem;
namespace compare = tree::compare;

namespace {

// Reads a file from a fixed offset on, so that two readers can share one
// descriptor without sharing its offset.
class PositionalReader : public stream::Reader {
 public:
  explicit PositionalReader(int fd) : fd_(fd) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    auto n = system::read_at(fd_, out, offset_);
    if (!n) return fail(Error::from_errno(n.error()));
    offset_ += *n;
    return *n;
  }

 private:
  int fd_;
  std::uint64_t offset_ = 0;
};

// Tells `on_read` how far the reading has come.
class CountingReader : public stream::Reader {
 public:
  CountingReader(stream::Reader& in, std::uint64_t size, const ReadCounter& on_read)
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
  stream::Reader& in_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  const ReadCounter& on_read_;
};

// A file of the deposit, opened once: its checksum and its content come
// through this one descriptor. An error names it as `subject` ("Depotobject").
Result<stream::FileReader> open_regular(const fs::path& path, std::string_view subject) {
  auto file = stream::FileReader::open(path);
  if (!file) return fail(file.error().about(fmt::format("{} '{}'", subject, system::path_text(path))));
  system::advise_sequential(file->fd());
  return file;
}

Result<std::string> checksum_of(int fd) {
  PositionalReader reader(fd);
  return crypto::checksum::calculate_reader_checksum(reader);
}

// The decryption's counter as from-announcement shows it: "k of TMB" as
// chunk k comes out, each line written over by the next, and a line feed
// at the end.
class Counted : public stream::Reader {
 public:
  /// Shows nothing without `shown` (a window shows its own).
  Counted(stream::Reader& plain, std::uint64_t size, bool shown)
      : plain_(plain), total_(size / crypto::vault::kChunkSize + 1), quiet_(!shown) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    std::size_t n = TRY(plain_.read(out));
    read_ += n;
    while (!quiet_ && shown_ * crypto::vault::kChunkSize < read_)
      (void)progress::write(progress::lines(), fmt::format("\r{} of {}MB", ++shown_, total_));
    return n;
  }
  void end() const {
    if (shown_ > 0) (void)progress::write(progress::lines(), "\n");
  }

 private:
  stream::Reader& plain_;
  std::uint64_t total_;
  bool quiet_;
  std::uint64_t read_ = 0;
  std::uint64_t shown_ = 0;
};

// Reads the archive from `in` into `opened`, entry by entry. Memory that
// runs out is noted, not thrown: another thread may still be pumping.
void read_archive(stream::Reader& in, std::uint64_t size, const compare::Side* expected, OpenedArchive& opened,
                  Status& result) {
  try {
    format::ZipLimits limits;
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
    auto md5 = crypto::checksum::Md5::create();
    if (!md5) {
      result = fail(md5.error());
      return;
    }
    result = format::read_zip(in, *md5, limits, [&](format::FileRow& file) { return builder.add(file); });
    if (result) {
      opened.files_shared = builder.shared_components();
      opened.files = builder.finish_uncut();
    }
  } catch (const std::bad_alloc&) {
    opened.out_of_memory = true;
  }
}

// Decrypts the object read through `sealed` and reads the archive in it.
// With `threads` above 1 the object is read ahead and its chunks opened on
// threads of the decryptor's while this one reads the archive; the reads,
// the errors and their order are the same either way. `expected` is the
// file list, when it could be read. With `counter` the decryption's counter
// is printed.
OpenedArchive open_archive(stream::Reader& sealed, std::span<const std::uint8_t> key, const compare::Side* expected,
                           unsigned threads, bool counter) {
  crypto::vault::Decryptor plain(sealed, key, crypto::vault::Decryptor::Rules::strict, crypto::vault::Rest::ignore,
                                 threads);
  OpenedArchive opened;
  auto size = plain.start();
  if (!size) {
    opened.decryption_error = size.error().message();
    return opened;
  }
  // Taken before the archive is read: memory that runs out later is noted.
  std::vector<std::uint8_t> block(65536);
  Counted counted(plain, *size, counter);

  Status files;
  read_archive(counted, *size, expected, opened, files);
  if (opened.out_of_memory) {
    counted.end();
    return opened;
  }
  bool decryption_failed = plain.error().has_value();
  if (!files && !decryption_failed) {
    opened.archive_error = files.error().message();
    // The archive broke off; the rest of the object is still authenticated.
    for (;;) {
      auto n = counted.read(block);
      if (!n || *n == 0) break;
    }
  }
  counted.end();
  if (plain.out_of_memory()) opened.out_of_memory = true;
  else if (plain.error()) opened.decryption_error = plain.error()->message();
  return opened;
}

// The fewest bytes an archive holds for a file of `size` bytes named
// `file` (less its folder): a local and a central header and the name in
// each, and the data.
unsigned __int128 least_archive_bytes(const format::FileRow& row) {
  return 30 + 46 + 2 * static_cast<unsigned __int128>(row.file.size()) + row.size;
}

// Reads the file list and its checksum through one descriptor. A list that
// names more than an object of `object_size` bytes could hold fails at the
// row that shows it, before it costs more memory; so the sizes a list that
// passes adds up stay far below 2^63, and the growth cannot wrap round.
void read_list(const fs::path& path, std::optional<std::uint64_t> object_size, Audit& found) {
  auto file = open_regular(path, "Fingerprintbestand");
  if (!file) {
    found.list_checksum = fail(file.error());
    found.list = fail(file.error());
    return;
  }
  found.list_checksum = checksum_of(file->fd());
  compare::SideBuilder builder(true);
  // The file's text holds every entry's texts, and then some.
  if (auto info = system::look(file->fd()); info && info->size > 0) builder.reserve(0, static_cast<std::size_t>(info->size));
  unsigned __int128 least = 22;  // the end record
  std::size_t rows = 0;
  auto read = format::read_csv(std::move(*file), [&](format::FileRow& row) -> Status {
    row.split_whole_path();
    least += least_archive_bytes(row);
    ++rows;
    if (object_size && least > *object_size)
      return fail(fmt::format(
          "de bestandenlijst beschrijft bij rij {} ({}) al meer dan een depotobject van {} bytes kan bevatten", rows,
          quote(row.path_text()), *object_size));
    return builder.add(row);
  });
  if (!read) {
    found.list = fail(read.error());
    return;
  }
  found.list_shared = builder.shared_components();
  found.list = builder.finish_uncut();
}

}  // namespace

// Threads that open the object's chunks for verify (see audit()).
constexpr unsigned kOpeningThreads = 2;

// The object is read once: its checksum is taken as it is decrypted, and
// over the rest of it after the decryption ended.
Audit audit(const fs::path& object_path, const fs::path& list_path, const SessionKey& get_session_key,
            unsigned threads, const ReadCounter& on_read) {
  Audit found;
  found.object = open_regular(object_path, "Depotobject");
  std::optional<std::uint64_t> object_size;
  if (auto info = found.object ? system::look(found.object->fd()) : std::unexpected(EBADF); info)
    object_size = info->size;
  read_list(list_path, object_size, found);
  auto session_key = get_session_key();
  if (!session_key) found.session_key = fail(session_key.error());
  if (found.object) {
    PositionalReader object(found.object->fd());
    auto info = system::look(found.object->fd());
    std::uint64_t size = info ? info->size : 0;
    std::optional<CountingReader> counted;
    if (on_read) counted.emplace(object, size, on_read);
    crypto::checksum::ChecksumReader sealed(counted ? static_cast<stream::Reader&>(*counted) : object, threads);
    if (session_key) {
      // The object's checksum, one MD5 on one thread, bounds the run: two
      // threads of the decryptor's keep up with it, and each one more holds
      // two more chunks without making the run any shorter.
      const unsigned opening = std::min(threads, kOpeningThreads);
      found.opened = open_archive(sealed, *session_key, found.list ? &*found.list : nullptr, opening, !on_read);
      session_key->wipe();
    }
    found.object_checksum = sealed.finish();
  }
  return found;
}


}  // namespace arcela_core::deposit
