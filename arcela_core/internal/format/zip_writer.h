// A ZIP archive of stored entries written front to back into a file that the
// caller created; the archive's properties are written down in
// arcela_core/src/format/zip_format.md. The bytes are those libzip wrote for the
// same entries in earlier releases (a test compares them).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "stream/byte_sink.h"
#include "system/file.h"

namespace arcela_core::format {

/// An MS-DOS date and time.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;  ///< 1980-01-01 00:00:00

  /// `moment` in UTC; 1980-01-01 00:00:00 outside 1980 to 2107.
  static DosTime utc(std::time_t moment);
};

/// Entries are added one by one and written at write(), when each file is
/// opened in turn and streamed into its entry. The writer only formats:
/// where the bytes go, and what else is made of them, is the sink's. A local header carries the
/// CRC-32 before the data, so a file is held in memory up to 1 MiB and read
/// twice above that (the second read from the page cache); memory does not
/// follow the size of a file. Nothing is written twice or read back.
class ZipWriter {
 public:
  /// A writer whose entries all get the time `when`.
  static Result<ZipWriter> open(DosTime when);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  /// Adds the regular file `path` of `size` bytes (less than 0xFFFFFFFF) as
  /// the stored entry `name`, mode 0100755 from Unix. Nothing is read yet.
  /// With `held`, the file as a look opened it: read through that, unless
  /// it lost its name since, so that it is opened once.
  Status add(std::string name, std::string path, std::uint64_t size, system::HeldFile held = {});

  /// The number of entries added.
  std::size_t entries() const;
  /// The file and the size entry `index` was added with.
  const std::string& path(std::size_t index) const;
  std::uint64_t size(std::size_t index) const;
  /// Where entry `index`'s data begin in the archive: its file's bytes are
  /// the size(index) bytes from there, in one piece.
  std::uint64_t data_offset(std::size_t index) const;

  /// The size the finished archive will have.
  std::uint64_t size() const;

  /// Writes the entries and the central directory into `sink`, front to
  /// back, nothing twice. Errors are the system's for a file that cannot be
  /// read, the sink's, and "File '<path>' changed while it was archived" for
  /// a file that is gone, is no longer a regular file of the size it was
  /// added with, or is written to while it is copied; the first in the
  /// archive's order. After an error what the sink holds is no archive.
  /// With `threads` of 2 or more the files of up to 16 KiB are read on as
  /// many threads, a run of them ahead of the sink; the bytes are the same.
  Status write(stream::ByteSink& sink, unsigned threads = 1);

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::format
