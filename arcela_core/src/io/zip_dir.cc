// The directory archive, as zip_dir writes it:
//
// - A standard ZIP file (PKWARE APPNOTE): one local header and the file's
//   bytes per entry, then the central directory in the same order, then the
//   end record. No data descriptors, no comment, no encryption.
// - One entry per regular file below the source folder (a link counts as what
//   it points at), in walk order; folders get no entry, so an empty folder
//   leaves no trace. Nothing at all gives the 22-byte end record alone.
// - Method 0 (stored): the data is the file's bytes unchanged, with CRC-32
//   and sizes in the local header.
// - Name: the source folder's own name, then the path below it, joined with
//   "/" ("proj/src/a.c"); general purpose bit 11 (UTF-8) when the name is not
//   plain ASCII. A source "." gives names beginning with "./".
// - Date and time: one MS-DOS date and time for every entry, the moment the
//   archive was begun in UTC; 1980-01-01 00:00:00 outside 1980 to 2107.
// - Made by Unix; external attributes 0100755 << 16 (a regular file,
//   rwxr-xr-x); no extra fields.
// - No ZIP64 entry: a file of 4,294,967,295 bytes or more is refused. That
//   size itself is the format's "see the ZIP64 field" mark, and libzip
//   writes a ZIP64 entry for it.
// - Past 4 GiB in all, or past 65,535 entries, the 32-bit and 16-bit fields
//   have no room left: an entry that starts beyond 4 GiB gets the ZIP64
//   offset field in its central directory record (its local header stays
//   plain), and the archive ends with the ZIP64 end record and locator
//   before the ordinary end record.
//
// libzip writes everything at zip_close. Files are therefore opened there,
// one at a time, and streamed through small buffers; the walk only checks
// that each file can be opened, so that an unreadable file still stops the
// walk where it is met.
#include "io/zip_dir.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fmt/format.h>
#include <zip.h>

#include "file.h"
#include "text.h"

namespace fs = std::filesystem;

namespace arcela_core::io {

namespace {

constexpr std::uint64_t kEntrySizeLimit = 0xFFFFFFFF;  // refused from here on
constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::size_t kReadBuffer = 1 << 17;

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;  // 1980-01-01 00:00:00
};

DosTime dos_time(std::time_t now) {
  std::tm utc{};
  DosTime dos;
  if (!gmtime_r(&now, &utc) || utc.tm_year < 80 || utc.tm_year > 207) return dos;
  dos.date = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  dos.time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return dos;
}

// libzip keeps an entry's time as a time_t: zip_file_set_dostime converts
// with mktime and zip_close converts back with localtime. In a local
// daylight-saving gap that round trip moves the time by an hour, so the
// process runs in UTC while libzip holds the times.
class UtcZone {
 public:
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  UtcZone(const UtcZone&) = delete;
  UtcZone& operator=(const UtcZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The first error of a callback, kept in the system's words: libzip's own
// text would read "Write error: ..." or "Can't open file: ...".
struct Failure {
  std::optional<Error> error;
  void note(zip_error_t* zip_error, int zip_code, int code) {
    if (!error) error = Error::from_errno(code);
    zip_error_set(zip_error, zip_code, code);
  }
};

// The archive file: created by zip_dir, written through one buffer that
// holds the bytes from position_ on. libzip seeks back to complete each local
// header; a seek that stays inside the buffer is served there, so a small
// file costs no extra write.
class Sink {
 public:
  Sink(int fd, Failure& failure) : fd_(fd), failure_(failure) {
    zip_error_init(&error_);
    buffer_.reserve(kWriteBuffer);
  }
  ~Sink() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<Sink*>(user)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_STAT:
        // A new archive: libzip reads nothing from it.
        zip_error_set(&error_, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_WRITE:
        return write(static_cast<const std::uint8_t*>(data), len);
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(cursor_);
      case ZIP_SOURCE_SEEK_WRITE: {
        zip_int64_t to = zip_source_seek_compute_offset(cursor_, end(), data, len, &error_);
        if (to < 0) return -1;
        cursor_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_COMMIT_WRITE:
        return flush() ? 0 : -1;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  std::uint64_t end() const { return std::max(end_, position_ + buffer_.size()); }

  zip_int64_t write(const std::uint8_t* data, zip_uint64_t len) {
    bool inside = cursor_ >= position_ && cursor_ <= position_ + buffer_.size();
    if (!inside || cursor_ - position_ + len > kWriteBuffer) {
      if (!flush()) return -1;
      position_ = cursor_;
    }
    if (len >= kWriteBuffer) {
      if (!put(data, len, cursor_)) return -1;
      cursor_ += len;
      position_ = cursor_;
      return static_cast<zip_int64_t>(len);
    }
    std::size_t offset = cursor_ - position_;
    if (offset + len > buffer_.size()) buffer_.resize(offset + len);
    std::copy_n(data, len, buffer_.data() + offset);
    cursor_ += len;
    return static_cast<zip_int64_t>(len);
  }

  bool flush() {
    bool ok = put(buffer_.data(), buffer_.size(), position_);
    position_ += buffer_.size();
    buffer_.clear();
    return ok;
  }

  bool put(const std::uint8_t* data, std::size_t len, std::uint64_t at) {
    while (len > 0) {
      ssize_t n = ::pwrite(fd_, data, len, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        failure_.note(&error_, ZIP_ER_WRITE, errno);
        return false;
      }
      data += n;
      len -= static_cast<std::size_t>(n);
      at += static_cast<std::uint64_t>(n);
      end_ = std::max(end_, at);
    }
    return true;
  }

  int fd_;
  Failure& failure_;
  zip_error_t error_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;  // file offset of buffer_[0]
  std::uint64_t cursor_ = 0;    // where the next write goes
  std::uint64_t end_ = 0;       // end of what reached the file
};

// One regular file, opened only while libzip copies it. It yields at most
// the size the walk saw, so a file that grows meanwhile cannot push an entry
// past the limit that was checked. libzip copies one entry at a time, so all
// sources share one read buffer.
class FileSource {
 public:
  FileSource(fs::path path, std::uint64_t size, Failure& failure, std::vector<std::uint8_t>& buffer)
      : path_(std::move(path)), size_(size), failure_(failure), buffer_(buffer) {
    zip_error_init(&error_);
  }
  ~FileSource() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<FileSource*>(user);
    if (cmd == ZIP_SOURCE_FREE) {
      delete self;
      return 0;
    }
    return self->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size_;
        st->comp_method = ZIP_CM_STORE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN: {
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          failure_.note(&error_, ZIP_ER_OPEN, errno);
          return -1;
        }
        fd_ = UniqueFd(fd);
        buffer_.resize(kReadBuffer);  // once for all sources
        begin_ = end_ = 0;
        left_ = size_;
        return 0;
      }
      case ZIP_SOURCE_READ:
        return read(static_cast<std::uint8_t*>(data), len);
      case ZIP_SOURCE_CLOSE:
        fd_ = UniqueFd();
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // libzip asks for small pieces; the file is read in larger blocks.
  zip_int64_t read(std::uint8_t* data, zip_uint64_t len) {
    if (begin_ == end_) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left_));
      ssize_t n;
      do n = ::read(fd_.get(), buffer_.data(), want);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        failure_.note(&error_, ZIP_ER_READ, errno);
        return -1;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      left_ -= static_cast<std::uint64_t>(n);
    }
    std::size_t n = std::min<std::size_t>(end_ - begin_, static_cast<std::size_t>(len));
    std::copy_n(buffer_.data() + begin_, n, data);
    begin_ += n;
    return static_cast<zip_int64_t>(n);
  }

  fs::path path_;
  std::uint64_t size_;
  Failure& failure_;
  zip_error_t error_;
  UniqueFd fd_;
  std::vector<std::uint8_t>& buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t left_ = 0;
};

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// The archive being built: the entries are added during the walk and
// written at finish().
class Archive {
 public:
  static Result<Archive> open(int fd, DosTime when) {
    Archive archive(fd, when);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(&Sink::callback, archive.sink_.get(), &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!za) {
      if (src) zip_source_free(src);
      return fail(std::move(text));
    }
    archive.za_.reset(za);
    return archive;
  }

  Status add(const std::string& name, const fs::path& path, std::uint64_t size) {
    zip_t* za = za_.get();
    auto* file = new FileSource(path, size, *failure_, *read_buffer_);
    zip_source_t* src = zip_source_function(za, &FileSource::callback, file);
    if (!src) {
      delete file;
      return fail(zip_strerror(za));
    }
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(src);
      return fail(zip_strerror(za));
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_STORE, 0) < 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100755u << 16) < 0 ||
        zip_file_set_dostime(za, i, when_.time, when_.date, 0) < 0)
      return fail(zip_strerror(za));
    ++entries_;
    return {};
  }

  /// Writes everything and the central directory. libzip drops an archive
  /// without entries instead of writing one, so that case is written here.
  Status finish() {
    if (entries_ == 0) {
      za_.reset();
      static constexpr std::uint8_t kEmpty[22] = {'P', 'K', 5, 6};
      return write_all(fd_, kEmpty);
    }
    if (zip_close(za_.get()) < 0) {
      if (failure_->error) return fail(*failure_->error);
      return fail(zip_strerror(za_.get()));
    }
    za_.release();  // zip_close freed it
    return {};
  }

 private:
  Archive(int fd, DosTime when)
      : fd_(fd), when_(when), failure_(std::make_unique<Failure>()),
        sink_(std::make_unique<Sink>(fd, *failure_)),
        read_buffer_(std::make_unique<std::vector<std::uint8_t>>()) {}

  int fd_;
  DosTime when_;
  std::unique_ptr<Failure> failure_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<std::vector<std::uint8_t>> read_buffer_;
  ZipArchive za_;  // last: discarded before the sink it writes to
  std::size_t entries_ = 0;
};

Error walk_error(const fs::path& path, int code) {
  return Error(fmt::format("IO error for operation on {}: {}", path.native(), Error::from_errno(code).message()));
}

// The last component of `path` as written: trailing separators and inner
// "." components do not count, a leading "." does. Nothing for a root.
std::optional<std::string> written_name(const std::string& path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && (part != "." || (start == 0 && parts.empty()))) parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return std::string(parts.back());
}

// The first component of every name: the source folder's own name. A source
// that ends in ".." is named by what it resolves to, so that no stored name
// climbs out of the folder it is extracted into.
Result<std::string> source_name(const fs::path& source) {
  auto name = written_name(source.native());
  if (name && *name != "..") return *name;
  std::error_code ec;
  fs::path canonical = fs::canonical(source, ec);
  if (!ec && canonical.has_filename()) return canonical.filename().native();
  return fail("Source folder has no name to store in the archive: " + source.native());
}

Result<std::vector<std::string>> list_names(const fs::path& folder) {
  struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return fail(walk_error(folder, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return fail(walk_error(folder, errno));
      return names;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

struct Frame {
  fs::path folder;
  std::string name;
  std::vector<std::string> children;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(Archive& archive, const struct stat& self) : archive_(archive), self_(self) {}

  Status run(const fs::path& source) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return fail(walk_error(source, errno));
    auto root_name = TRY(source_name(source));
    TRY(visit(source, std::move(root_name), st, true));
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.children.size()) {
        stack_.pop_back();
        continue;
      }
      const std::string& child = top.children[top.next++];
      fs::path path = top.folder / child;
      std::string name = top.name + "/" + child;
      if (::lstat(path.c_str(), &st) != 0) return fail(walk_error(path, errno));
      bool link = S_ISLNK(st.st_mode);
      if (link && ::stat(path.c_str(), &st) != 0) {
        TRY(check_name(name));
        continue;  // a broken link
      }
      TRY(visit(path, std::move(name), st, !link));
    }
    return {};
  }

 private:
  static Status check_name(const std::string& name) {
    if (!is_valid_utf8(name)) return fail(quote(name) + " Is a Non UTF-8 Path");
    return {};
  }

  // `st` describes what the entry leads to; `enter` is false for a link.
  Status visit(const fs::path& path, std::string name, const struct stat& st, bool enter) {
    TRY(check_name(name));
    if (S_ISDIR(st.st_mode)) {
      fmt::print("   Adding directory: {}\n", name);
      if (enter) {
        auto children = TRY(list_names(path));
        stack_.push_back({path, std::move(name), std::move(children), 0});
      }
    } else if (S_ISREG(st.st_mode)) {
      if (st.st_dev == self_.st_dev && st.st_ino == self_.st_ino) return {};  // the archive itself
      TRY(check_readable(path));
      if (static_cast<std::uint64_t>(st.st_size) >= kEntrySizeLimit) return fail("Large file option has not been set");
      TRY(archive_.add(name, path, static_cast<std::uint64_t>(st.st_size)));
    }
    return {};
  }

  static Status check_readable(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    ::close(fd);
    return {};
  }

  Archive& archive_;
  struct stat self_;
  std::vector<Frame> stack_;
};

}  // namespace

Status zip_dir(const fs::path& source, const fs::path& archive) {
  return zip_dir(source, archive, std::time(nullptr));
}

Status zip_dir(const fs::path& source, const fs::path& archive_path, std::time_t begun) {
  UniqueFd fd = TRY(create_file(archive_path));
  DosTime when = dos_time(begun);
  struct stat self;
  if (::fstat(fd.get(), &self) != 0) return fail_errno();
  UtcZone utc;
  auto archive = TRY(Archive::open(fd.get(), when));
  TRY(Walk(archive, self).run(source));
  TRY(archive.finish());
  return fd.close();
}

}  // namespace arcela_core::io
