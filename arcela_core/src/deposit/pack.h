// The packing of a deposit: one walk of the source folder, the ZIP of stored
// entries it plans (its properties are written down in
// format/zip_format.md), written through a ring of blocks into the archive's
// file, each file's checksum and the depot object at once; and the deposit's
// file list, from what that walk packed.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "stream/archive_stream.h"
#include "stream/file.h"
#include "stream/file_look.h"
#include "stream/output_file.h"
#include "tree/stats.h"
#include "tree/tree_scan.h"

namespace arcela_core::format {
class ZipWriter;
}  // namespace arcela_core::format

namespace arcela_core::deposit {

/// Packs every regular file below `source` into the archive `archive`,
/// which replaces what held that name once it is complete. Prints
/// "   Adding directory: " per folder.
/// Errors: "IO error for operation on <path>: <system error>" from the walk,
/// "<quoted name> Is a Non UTF-8 Path", "Naam met een backslash kan niet in
/// het archief: <quoted name>" for a file or folder, "Naam met een deel van
/// meer dan 255 bytes kan niet in het archief: <quoted name>" for a file (a
/// name Windows holds, in UTF-16, and verify refuses), "Bestand '<path>':
/// <system error>" for a file that cannot be read, "Large file option has not been set" for a
/// file of 4 GiB or more; a failed write names the archive. On an error the
/// name keeps what it held.
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive);

/// The same, leaving out the files in `leave_out` too (the other outputs of
/// a run that writes into its own source folder).
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive,
               std::span<const stream::FileLook> leave_out);

/// What a run asks of the packing besides the archive.
struct Packing {
  /// The depot object, sealed from every byte of the archive too; its
  /// `begin` is called after the walk, before the first byte.
  stream::ArchiveStream* object = nullptr;
  /// Takes the checksum of every file archived, from the same read, for the
  /// deposit's file list (ArchivePlan::file_list).
  bool checksums = false;
  /// The source looked at ahead of the walk, started by the caller on the
  /// same `source`; without one the walk starts its own.
  tree::TreeScan* scan = nullptr;
  /// With 2 or more, the archive's file and checksums, and `object`, are each
  /// served on a thread of their own while the files are read; the result
  /// is the same.
  unsigned threads = 1;
};

/// The same with the moment the archive was begun given, and `packing`.
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive, std::time_t begun,
               std::span<const stream::FileLook> leave_out = {}, const Packing& packing = {});

/// An archive whose walk is done: every name checked, every file looked at,
/// nothing read or written yet.
class ArchivePlan {
 public:
  struct Passed;
  ArchivePlan(format::ZipWriter archive, std::unique_ptr<Passed> passed);
  ArchivePlan(ArchivePlan&&) noexcept;
  ArchivePlan& operator=(ArchivePlan&&) noexcept;
  ~ArchivePlan();

  /// The number of files the archive will hold.
  std::size_t files() const;
  /// The names a notary on another system would lose or merge with another
  /// (format/zip_names.h), as verify reports them: "name (why)", the first
  /// kMaxNamed, and the count of the rest.
  const std::vector<std::string>& warnings() const;
  std::size_t warnings_unnamed() const;
  /// Writes the archive into `out`, which the caller commits or drops, with
  /// `packing`'s `object`, `checksums` and `threads`; the errors of zip_dir's
  /// writing.
  Status write(stream::OutputFile& out, const Packing& packing);

  /// The deposit's file list, from what the walk saw and the write read,
  /// not from another walk: each file the archive holds, in its order, with
  /// its size and the checksum taken as it was archived (write with
  /// `checksums` first). Prints the "   Skipping: " lines get_file_list
  /// prints for the same tree when it does not enter folder links, for what
  /// the archive passed over: "<path> (not a file or directory)" and
  /// "<path> (link to a folder)". The list of a source that is no folder is
  /// the error get_file_list gives for it ("Map '<path>': ...").
  Result<format::FileList> file_list();

 private:
  std::unique_ptr<format::ZipWriter> archive_;
  std::unique_ptr<Passed> passed_;
  std::vector<std::string> checksums_;
};

/// The walk of zip_dir alone, so that a caller can check what it found
/// before it creates any output: prints the same lines and gives the same
/// errors up to the reading of the files, and uses `packing`'s `scan` and
/// `threads`.
Result<ArchivePlan> plan_archive(const std::filesystem::path& source, std::time_t begun,
                                 std::span<const stream::FileLook> leave_out = {}, const Packing& packing = {});

/// The depot object sealed beside the archive (write_sealed).
struct SealedObject {
  SecretBytes session_key;  ///< wiped when dropped
  std::string checksum;     ///< MD5 checksum text of the whole object
  std::uint64_t archive_size = 0;
};

/// Writes `plan`'s archive into `archive` and, from the same bytes as they
/// are written, the depot object into `object`, taking each file's checksum
/// for the file list on the way; the caller commits both or drops them.
/// Neither file is read back. `on_sealing` is told the archive's size before
/// its first byte (make prints its line there); then "{k} of {T}MB" + CR is
/// printed as the object's chunk k is begun. `threads` as in Packing.
/// Errors: those of ArchivePlan::write, then the first error met writing
/// the object (it names the object).
Result<SealedObject> write_sealed(ArchivePlan& plan, stream::OutputFile& archive, stream::OutputFile& object,
                                  unsigned threads, std::function<void(std::uint64_t size)> on_sealing = {});

/// The file list as written: its rows and the checksum of its bytes.
struct WrittenList {
  std::size_t rows = 0;
  std::string checksum;
};

/// Writes `plan`'s file list (ArchivePlan::file_list, with its "Skipping"
/// lines; write_sealed first) as CSV into `out`, which the caller commits or
/// drops, and takes the checksum of what was written, read back from `out`
/// through a descriptor of its own. Errors: those of file_list, "No files in
/// source folder" for an empty list, "'<path>' is geen gewoon bestand" when
/// `out` is no regular file (a device written in place), and the system's.
Result<WrittenList> write_list(ArchivePlan& plan, stream::OutputFile& out);

}  // namespace arcela_core::deposit
