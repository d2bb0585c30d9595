// The archive writer the program used before it wrote archives itself,
// through libzip: the reference that the program's own bytes are compared
// with.
#include "libzip_writer.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <zip.h>

#include "stream/file.h"

namespace fs = std::filesystem;

namespace testing_support {

using namespace arcela_core;
using arcela_core::format::DosTime;

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::size_t kReadBuffer = 1 << 17;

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
  void note(zip_error_t* zip_error, int zip_code, int code) { note(zip_error, zip_code, code, Error::from_errno(code)); }
  void note(zip_error_t* zip_error, int zip_code, int code, Error why) {
    if (!error) error = std::move(why);
    zip_error_set(zip_error, zip_code, code);
  }
};

// The archive file, created by the caller, written through one buffer that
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
// past the limit that was checked. A file that is gone, has another size
// than the walk saw, or is written to while it is copied fails the archive:
// its entry would hold contents the file never had as a whole. libzip copies
// one entry at a time, so all sources share one read buffer.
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
      case ZIP_SOURCE_OPEN:
        return open();
      case ZIP_SOURCE_READ:
        return read(static_cast<std::uint8_t*>(data), len);
      case ZIP_SOURCE_CLOSE: fd_ = stream::UniqueFd(); return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t open() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // The walk opened it, so it went away or was locked since.
      int code = errno;
      failure_.note(&error_, ZIP_ER_OPEN, code, Error(changed(), {Error::from_errno(code).message()}));
      return -1;
    }
    fd_ = stream::UniqueFd(fd);
    if (::fstat(fd, &opened_) != 0) {
      failure_.note(&error_, ZIP_ER_READ, errno);
      return -1;
    }
    if (static_cast<std::uint64_t>(opened_.st_size) != size_) return fail_changed();
    buffer_.resize(kReadBuffer);  // once for all sources
    begin_ = end_ = 0;
    left_ = size_;
    return 0;
  }

  // libzip asks for small pieces; the file is read in larger blocks.
  zip_int64_t read(std::uint8_t* data, zip_uint64_t len) {
    if (begin_ == end_) {
      if (left_ == 0) return finished() ? 0 : fail_changed();
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left_));
      ssize_t n;
      do n = ::read(fd_.get(), buffer_.data(), want);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        failure_.note(&error_, ZIP_ER_READ, errno);
        return -1;
      }
      if (n == 0) return fail_changed();  // cut short since it was opened
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      left_ -= static_cast<std::uint64_t>(n);
    }
    std::size_t n = std::min<std::size_t>(end_ - begin_, static_cast<std::size_t>(len));
    std::copy_n(buffer_.data() + begin_, n, data);
    begin_ += n;
    return static_cast<zip_int64_t>(n);
  }

  // Whether the file still has the size and modification time it had when
  // it was opened, now that all of it has been read.
  bool finished() const {
    struct stat now;
    return ::fstat(fd_.get(), &now) == 0 && now.st_size == opened_.st_size &&
           now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
  }

  std::string changed() const { return "File '" + path_.native() + "' changed while it was archived"; }

  zip_int64_t fail_changed() {
    failure_.note(&error_, ZIP_ER_INCONS, 0, Error(changed()));
    return -1;
  }

  fs::path path_;
  std::uint64_t size_;
  Failure& failure_;
  zip_error_t error_;
  stream::UniqueFd fd_;
  struct stat opened_ {};
  std::vector<std::uint8_t>& buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t left_ = 0;
};

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};

}  // namespace

// Everything libzip's callbacks point at lives here, at a fixed address.
struct LibzipWriter::State {
  State(int fd_, DosTime when_) : fd(fd_), when(when_), sink(fd_, failure) {}
  int fd;
  DosTime when;
  UtcZone utc;
  Failure failure;
  Sink sink;
  std::vector<std::uint8_t> read_buffer;
  std::unique_ptr<zip_t, ZipDiscard> za;  // last: discarded before the sink it writes to
  std::size_t entries = 0;
};

LibzipWriter::LibzipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
LibzipWriter::LibzipWriter(LibzipWriter&&) noexcept = default;
LibzipWriter& LibzipWriter::operator=(LibzipWriter&&) noexcept = default;
LibzipWriter::~LibzipWriter() = default;

Result<LibzipWriter> LibzipWriter::open(int fd, DosTime when) {
  auto state = std::make_unique<State>(fd, when);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(&Sink::callback, &state->sink, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  if (!za) {
    if (src) zip_source_free(src);
    return fail(std::move(text));
  }
  state->za.reset(za);
  return LibzipWriter(std::move(state));
}

Status LibzipWriter::add(const std::string& name, const fs::path& path, std::uint64_t size) {
  zip_t* za = state_->za.get();
  auto* file = new FileSource(path, size, state_->failure, state_->read_buffer);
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
      zip_file_set_dostime(za, i, state_->when.time, state_->when.date, 0) < 0)
    return fail(zip_strerror(za));
  ++state_->entries;
  return {};
}

// libzip drops an archive without entries instead of writing one, so that
// case is written here.
Status LibzipWriter::finish() {
  if (state_->entries == 0) {
    state_->za.reset();
    static constexpr std::uint8_t kEmpty[22] = {'P', 'K', 5, 6};
    return stream::write_all(state_->fd, kEmpty);
  }
  if (zip_close(state_->za.get()) < 0) {
    // What was written is no archive: leave nothing that could pass for
    // one. The error to report is the first one.
    [[maybe_unused]] int cleared = ::ftruncate(state_->fd, 0);
    if (state_->failure.error) return fail(*state_->failure.error);
    return fail(zip_strerror(state_->za.get()));
  }
  state_->za.release();  // zip_close freed it
  return {};
}

}  // namespace testing_support
