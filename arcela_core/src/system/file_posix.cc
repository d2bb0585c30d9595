/*
 * Carries out the file interface with POSIX calls, mostly thin wrappers that turn a failed call
 * into its errno value inside an Outcome. Looks by path and by descriptor both fill a struct stat
 * and go through one conversion, so their results can be compared with each other. Descriptors
 * handed out are the caller's to close, and nothing is kept between calls except the handle inside
 * a HeldFile.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "system/file.h"

namespace arcela_core::system {

namespace {

// Call it straight after the failing call: a later library call may overwrite errno.
std::unexpected<int> failed() { return std::unexpected(errno); }

Look look_of(const struct stat& st) {
  Look out;
  // A FIFO or socket matches no branch and stays Kind::other.
  if (S_ISREG(st.st_mode)) out.kind = Kind::file;
  else if (S_ISDIR(st.st_mode)) out.kind = Kind::folder;
  else if (S_ISLNK(st.st_mode)) out.kind = Kind::link;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) out.kind = Kind::device;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Two seconds and 5 ns give 2000000005; the cast comes first so that the product is computed in
  // 64 bits.
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.id = FileId::of(st);
  return out;
}

}  // namespace

// O_NONBLOCK stays set: Linux ignores it when reading a regular file, the
// only kind read, and clearing it would cost a system call per file.
Outcome<Opened> open_for_reading(const std::filesystem::path& path, bool) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may set errno itself.
    int code = errno;
    ::close(fd);
    return std::unexpected(code);
  }
  return Opened{fd, look_of(st)};
}

Outcome<Look> look(int fd, bool) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed();
  return look_of(st);
}

Outcome<Look> look_at(const std::filesystem::path& path, bool follow_links) {
  struct stat st;
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return failed();
  return look_of(st);
}

Outcome<void> may_read(const std::filesystem::path& path) {
  // AT_EACCESS checks the effective user and group, as an open would; the default is the real
  // ones.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return failed();
  return {};
}

// The read check here opens nothing: no file is held.
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  // The handle held here before moves to the other object, whose destructor closes it.
  std::swap(handle_, other.handle_);
  return *this;
}
void HeldFile::release() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}
Outcome<int> HeldFile::take() {
  if (handle_ == kNone) return std::unexpected(EBADF);
  // Emptied as it is handed over, so that release() does not close the caller's descriptor.
  return static_cast<int>(std::exchange(handle_, kNone));
}
HeldFile HeldFile::keep(std::intptr_t handle) {
  HeldFile held;
  held.handle_ = handle;
  return held;
}

Outcome<Look> look_if_readable(const std::filesystem::path& path, bool, HeldFile*) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failed();
  // Only regular files are checked: a folder or device gives its look even if unreadable.
  if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return failed();
  return look_of(st);
}

Outcome<std::size_t> read(int fd, std::span<std::uint8_t> out) {
  ssize_t n = ::read(fd, out.data(), out.size());
  if (n < 0) return failed();
  return static_cast<std::size_t>(n);
}

Outcome<std::size_t> read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  ssize_t n;
  // A read interrupted by a signal is repeated; the offset is explicit, so it starts at the same
  // place.
  do n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  if (n < 0) return failed();
  return static_cast<std::size_t>(n);
}

void advise_sequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

Outcome<std::size_t> write(int fd, std::span<const std::uint8_t> bytes) {
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0) return failed();
  return static_cast<std::size_t>(n);
}

Outcome<int> duplicate(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failed();
  return copy;
}

Outcome<void> rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return failed();
  return {};
}

Outcome<void> sync(int fd) {
  if (::fsync(fd) != 0) return failed();
  return {};
}

Outcome<void> close(int fd) {
  // After EINTR Linux has already freed the descriptor; closing again could hit one another thread
  // just opened.
  if (::close(fd) != 0 && errno != EINTR) return failed();
  return {};
}

namespace {

Listed listed_of(unsigned char type) {
  switch (type) {
    case DT_REG: return {true, Kind::file};
    case DT_DIR: return {true, Kind::folder};
    case DT_LNK: return {true, Kind::link};
    case DT_CHR:
    case DT_BLK: return {true, Kind::device};
    case DT_FIFO:
    case DT_SOCK: return {true, Kind::other};
    default: return {};  // DT_UNKNOWN: the file system does not say
  }
}

}  // namespace

Outcome<std::vector<std::string>> list_folder(const std::filesystem::path& folder, std::vector<Listed>* listed) {
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return failed();
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return failed();
      return names;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
    // Appended in step with names, so the indexes match only if the vector came in empty.
    if (listed) listed->push_back(listed_of(entry->d_type));
  }
}

}  // namespace arcela_core::system
