// The one way the program creates a file. Outputs land in folders that other
// people may write to, so nothing that already sits at an output's name is
// opened: not a link planted there, not a hard link to someone else's file,
// not an older output that another process still holds open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"
#include "file.h"

namespace arcela_core {

/// A file being written under a fresh temporary name in its destination
/// folder (".<name>.<random>.tmp", created exclusively), renamed onto its
/// final name when done. Whatever held the final name before is replaced,
/// never written through.
///
/// Dropped without `commit` or `discard` (a step failed after writing
/// started), the bytes written so far still go under the final name: a
/// failing command leaves what it wrote in place. The temporary name never
/// outlives the object.
///
/// A device node at the final name itself (not behind a link) is written in
/// place: only root can make one, so it was put there on purpose, and
/// replacing "/dev/null" with a file would break the system. A folder at the
/// final name is refused at once.
class OutputFile {
 public:
  /// Creates the temporary file with `mode` less the umask (0600 for a
  /// private key: no other user can open it at any moment). The error is the
  /// system's.
  static Result<OutputFile> create(const std::filesystem::path& path, unsigned mode = 0666);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_.get(); }

  /// Closes the file and renames it onto the final name. With `durable`, the
  /// file's bytes and then the rename are flushed to disk before it returns.
  Status commit(bool durable = false);

  /// Removes the temporary file; the final name keeps what it held.
  void discard();

 private:
  OutputFile(UniqueFd folder, UniqueFd fd, std::string name, std::string temp_name)
      : folder_(std::move(folder)), fd_(std::move(fd)), name_(std::move(name)), temp_name_(std::move(temp_name)) {}
  void keep_partial();

  UniqueFd folder_;
  UniqueFd fd_;
  std::string name_;
  std::string temp_name_;  // empty when writing a device in place, or once committed, discarded or kept
};

/// A buffered writer over a new output file. `finish` flushes and commits
/// and must be called for the file to count as written; errors are the
/// system's. Dropped unfinished, it leaves what it wrote as OutputFile does.
class FileWriter {
 public:
  static Result<FileWriter> create(const std::filesystem::path& path, std::size_t buffer_size = 8192,
                                   unsigned mode = 0666);
  Status write(std::string_view text);
  Status flush();
  Status finish(bool durable = false);

 private:
  FileWriter(OutputFile file, std::size_t buffer_size) : file_(std::move(file)), capacity_(buffer_size) {}
  OutputFile file_;
  std::size_t capacity_;
  std::string buffer_;
};

}  // namespace arcela_core
