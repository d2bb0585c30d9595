// Small owners of file descriptors and the readers and writers built on them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "system/file.h"

namespace arcela_core::stream {

/// Owns one file descriptor and closes it on every way out.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();
  /// Closes now and reports a failure of close itself.
  Status close();

 private:
  int fd_ = -1;
};

/// Any byte source: read up to buffer.size() bytes, 0 at the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

/// Reads until `out` is full or `reader` ends; returns the count read.
Result<std::size_t> read_full(Reader& reader, std::span<std::uint8_t> out);

/// Reads a file straight from its descriptor.
class FileReader : public Reader {
 public:
  /// Opens `path` for reading, only if it is a regular file when opened: a
  /// FIFO does not block the open, and a device such as /dev/zero is refused
  /// instead of read forever ("'<path>' is geen gewoon bestand"). Other
  /// errors are the system's.
  static Result<FileReader> open(const std::filesystem::path& path);
  explicit FileReader(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

/// Reads bytes held in memory.
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit BytesReader(std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

/// Writes all of `bytes`, retrying short writes.
Status write_all(int fd, std::span<const std::uint8_t> bytes);

/// The names in `folder` other than "." and "..", in the order the file
/// system lists them; the error is the errno of the failed open or read.
/// The folder is closed again before this returns, so a walk through a deep
/// tree holds one descriptor at a time.
/// With `listed`, what the listing tells of each name (system/file.h).
std::expected<std::vector<std::string>, int> list_folder(const std::filesystem::path& folder,
                                                         std::vector<system::Listed>* listed = nullptr);
/// How many times list_folder has opened a folder in this process: a test
/// counts a walk's folder reads with it.
std::size_t folders_listed();

/// Reads a whole file into memory; the error is the system's.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace arcela_core::stream
