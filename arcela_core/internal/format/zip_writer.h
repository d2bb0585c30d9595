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
#include "stream/archive_stream.h"
#include "tree/known_hashes.h"
#include "stream/output_file.h"

namespace arcela_core::io {

/// An MS-DOS date and time.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;  ///< 1980-01-01 00:00:00

  /// `moment` in UTC; 1980-01-01 00:00:00 outside 1980 to 2107.
  static DosTime utc(std::time_t moment);
};

/// Entries are added one by one and written at finish(), when each file is
/// opened in turn and streamed into its entry. A local header carries the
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
  Status add(std::string name, std::string path, std::uint64_t size);

  /// The number of entries added.
  std::size_t entries() const;

  /// The size the finished archive will have.
  std::uint64_t size() const;

  /// Writes the entries and the central directory into the empty file
  /// `out`, which the caller commits or drops, handing every byte to
  /// `also` too when given, and the checksum of each file, taken from the
  /// same read that put it into the archive, to `hashes` when given. With
  /// `threads` of 2 or more, the file is written with the checksums taken,
  /// and `also` is given the bytes, each on a thread of its own beside the
  /// packing; with 1, in turn. Errors are the system's for a file that cannot
  /// be read and for writing, and "File '<path>' changed while it was
  /// archived" for a file that is gone, is no longer a regular file of the
  /// size it was added with, or is written to while it is copied; a failed
  /// write names `out`. After an error what `out` holds is no archive.
  Status finish(OutputFile& out, ArchiveStream* also = nullptr, KnownHashes* hashes = nullptr,
                unsigned threads = 1);

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::io
