// The directory archive: a source folder packed into a ZIP of stored entries.
// Its properties are written down in zip_format.md beside this file.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <span>

#include "base/error.h"
#include "stream/file.h"
#include "stream/archive_stream.h"
#include "tree/tree_scan.h"
#include "tree/known_hashes.h"
#include "stream/output_file.h"
#include "tree/tree_record.h"

namespace arcela_core::io {

class ZipWriter;

/// Packs every regular file below `source` into the archive `archive`,
/// which replaces what held that name once it is complete. Prints
/// "   Adding directory: " per folder.
/// Errors: "IO error for operation on <path>: <system error>" from the walk,
/// "<quoted name> Is a Non UTF-8 Path", "Naam met een backslash kan niet in
/// het archief: <quoted name>" for a file or folder, the system's error for
/// a file that cannot be read, "Large file option has not been set" for a
/// file of 4 GiB or more; a failed write names the archive. On an error the
/// name keeps what it held.
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive);

/// The same, leaving out the files in `leave_out` too (the other outputs of
/// a run that writes into its own source folder).
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive,
               std::span<const FileId> leave_out);

/// What a run asks of the packing besides the archive.
struct Packing {
  /// Handed every byte of the archive too; its `begin` is called after the
  /// walk, before the first byte.
  ArchiveStream* also = nullptr;
  /// Given the checksum of every file archived, from the same read.
  KnownHashes* hashes = nullptr;
  /// Given what the walk saw of each folder and entry.
  TreeRecord* record = nullptr;
  /// The source looked at ahead of the walk, started by the caller on the
  /// same `source`; without one the walk starts its own.
  TreeScan* scan = nullptr;
  /// With 2 or more, the archive's file and checksums, and `also`, are each
  /// served on a thread of their own while the files are read; the result
  /// is the same.
  unsigned threads = 1;
};

/// The same with the moment the archive was begun given, and `packing`.
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive, std::time_t begun,
               std::span<const FileId> leave_out = {}, const Packing& packing = {});

/// An archive whose walk is done: every name checked, every file looked at,
/// nothing read or written yet.
class ArchivePlan {
 public:
  explicit ArchivePlan(ZipWriter archive);
  ArchivePlan(ArchivePlan&&) noexcept;
  ArchivePlan& operator=(ArchivePlan&&) noexcept;
  ~ArchivePlan();

  /// The number of files the archive will hold.
  std::size_t files() const;
  /// Writes the archive into `out`, which the caller commits or drops, with
  /// `packing`'s `also`, `hashes` and `threads`; the errors of zip_dir's
  /// writing.
  Status write(OutputFile& out, const Packing& packing);

 private:
  std::unique_ptr<ZipWriter> archive_;
};

/// The walk of zip_dir alone, so that a caller can check what it found
/// before it creates any output: prints the same lines and gives the same
/// errors up to the reading of the files, and uses `packing`'s `record`,
/// `scan` and `threads`.
Result<ArchivePlan> plan_archive(const std::filesystem::path& source, std::time_t begun,
                                 std::span<const FileId> leave_out = {}, const Packing& packing = {});

}  // namespace arcela_core::io
