#include "stream/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "stream/file_look.h"

namespace arcela_core::stream {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status UniqueFd::close() {
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail_errno();
  return {};
}

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail_errno();
  FileReader file{UniqueFd(fd)};
  stream::FileLook look = stream::look_at_open(fd);
  if (!look.ok()) return fail(Error::from_errno(look.error));
  if (!look.is_file()) return fail("'" + path.string() + "' is geen gewoon bestand");
  if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) return fail_errno();
  return file;
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> buffer) {
  ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
  if (n < 0) return fail_errno();
  return static_cast<std::size_t>(n);
}

Result<std::size_t> read_full(Reader& reader, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    std::size_t n = TRY(reader.read(out.subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

Result<std::size_t> BytesReader::read(std::span<std::uint8_t> buffer) {
  std::size_t n = std::min(buffer.size(), bytes_.size());
  std::copy_n(bytes_.begin(), n, buffer.begin());
  bytes_ = bytes_.subspan(n);
  return n;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto reader = TRY(FileReader::open(path));
  std::string out;
  std::uint8_t block[65536];
  for (;;) {
    std::size_t n = TRY(reader.read(block));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(block), n);
  }
}

namespace {
std::atomic<std::size_t> listings = 0;
}  // namespace

std::size_t folders_listed() { return listings.load(); }

std::expected<std::vector<std::string>, int> list_folder(const std::filesystem::path& folder) {
  listings.fetch_add(1, std::memory_order_relaxed);
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(errno);
      return names;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

}  // namespace arcela_core::stream
