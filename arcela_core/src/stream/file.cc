/*
 * Wraps the system layer's descriptor calls in an owner, readers and loops that make up for short
 * transfers. read_file opens through FileReader::open and drains the reader block by block until a
 * read gives 0. Failures become Error values, except in list_folder, which hands the errno on as
 * it is.
 */
#include "stream/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "system/path.h"

#include "stream/file_look.h"

namespace arcela_core::stream {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)system::close(fd_);
    // release empties the other owner, so the descriptor is never closed twice.
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) (void)system::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status UniqueFd::close() {
  // Given up before the close, so that the destructor does not close the same number again after a
  // failure.
  int fd = release();
  if (fd < 0) return {};
  if (auto closed = system::close(fd); !closed) return fail(Error::from_errno(closed.error()));
  return {};
}

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  auto opened = system::open_for_reading(path);
  if (!opened) return fail(Error::from_errno(opened.error()));
  // Owned before the kind is checked, so that a refusal closes it too.
  FileReader file{UniqueFd(opened->fd)};
  if (opened->look.kind != system::Kind::file) return fail("'" + system::path_text(path) + "' is geen gewoon bestand");
  return file;
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> buffer) {
  auto n = system::read(fd_.get(), buffer);
  if (!n) return fail(Error::from_errno(n.error()));
  return *n;
}

Result<std::size_t> read_full(Reader& reader, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    std::size_t n = TRY(reader.read(out.subspan(filled)));
    // An early end is no error: the caller compares the count with the size it asked for.
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

Result<std::size_t> BytesReader::read(std::span<std::uint8_t> buffer) {
  // With 10 bytes left and a buffer of 4, successive reads give 4, 4, 2 and then 0, the end.
  std::size_t n = std::min(buffer.size(), bytes_.size());
  std::copy_n(bytes_.begin(), n, buffer.begin());
  bytes_ = bytes_.subspan(n);
  return n;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = system::write(fd, bytes);
    if (!n) {
      if (n.error() == EINTR) continue;
      return fail(Error::from_errno(n.error()));
    }
    bytes = bytes.subspan(*n);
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

std::expected<std::vector<std::string>, int> list_folder(const std::filesystem::path& folder,
                                                         std::vector<system::Listed>* listed) {
  // Counted before the attempt, so a folder that fails to open counts too.
  listings.fetch_add(1, std::memory_order_relaxed);
  return system::list_folder(folder, listed);
}

}  // namespace arcela_core::stream
