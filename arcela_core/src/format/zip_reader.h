// Reading a ZIP archive as a stream, first byte to last, without seeking:
// what a notary needs to check a decrypted depot object that is never
// written to disk. The archive's layout is described in zip_format.md;
// the reader takes what zip_dir writes and the common forms beside it
// (deflated entries, ZIP64 sizes and offsets).
//
// Every local header is read in order with its name, sizes and CRC-32, and
// the data is checked against them while the caller's checksum is taken. Then the
// central directory must list the same entries in the same order, and the
// end record (with its ZIP64 forms) must agree with it; nothing may follow
// the end record's comment. The trailer is held to one disk in either mode
// (disk numbers 0, total disks 1, all entries on this disk), with a ZIP64
// end record of 44 bytes and no end record signature in the comment, so
// that readers that find the central directory from the end, each in its
// own way, find this one. Data descriptors, encrypted entries and methods
// other than stored and deflated are refused, and so is any name that could
// leave the folder it is extracted into: empty, absolute ("/..." or "C:..."),
// with a backslash, a NUL byte or a ".." component, or not UTF-8.
//
// In strict mode (verify's) it takes only what zip_dir writes: stored
// entries of regular files (made on Unix, mode 0100755, no other
// attributes), no extra field in a local header and in a central one only
// the ZIP64 field of exactly the values marked 0xFFFFFFFF, the ZIP64
// records exactly when the archive needs them (more than 65535 entries or
// 4 GiB) with make's versions, the end record's values or their marks as
// make writes them, no comments, local and central headers alike in flags,
// method, CRC-32, sizes and name, a name that is not ASCII with the UTF-8
// flag, each name unique and of the components make writes, and no name
// that is both a file and a folder (format/zip_names.h). Names that another
// system would lose or merge are taken and reported.
// In either mode an entry that inflates to more than 1,000 times its stored
// size is refused.
//
// Memory stays at a few fixed buffers plus, per entry, its name and a hash
// of its header's fields (to hold the central directory to them), whatever
// the archive holds: an entry count and a name length limit bound these, and
// an inflated entry may never produce more than its header says.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "stream/digest.h"
#include "stream/file.h"
#include "format/file_row.h"

namespace arcela_core::format {

struct ZipLimits {
  std::uint64_t max_entries = 1u << 22;
  std::size_t max_name = 4096;
  /// The stream's length when it is known beforehand: an entry that claims
  /// more bytes than are left is refused at its header.
  std::optional<std::uint64_t> total;
  /// Only what zip_dir writes (see above).
  bool strict = false;
  /// In strict mode, told of each name a notary on another system would
  /// lose or merge with another, and why.
  std::function<void(std::string_view name, std::string_view why)> warn;
};

/// The files of the archive read from `in`, in archive order: folder (the
/// name up to its last "/"), file (the rest), size and the checksum that
/// `checksum` takes of the file's data (the file list's is MD5). Entries
/// whose name ends in "/" are folders and are left out. Errors name the
/// entry and what is wrong with it ("ZIP entry \"a/b\": ..."), or say where
/// the archive breaks off ("ZIP archive: ..."); read errors come as is.
Result<FileList> read_zip(stream::Reader& in, stream::Digest& checksum, const ZipLimits& limits = {});

/// Gets each file of the archive as soon as its data was checked (it may
/// take the entry's texts); an error it returns ends the reading.
using FileSink = std::function<Status(FileRow&)>;

/// The same as read_zip below, each file handed to `sink` in archive order
/// instead of kept: the caller keeps what it needs. A file handed over may
/// still belong to an archive that turns out broken further on.
Status read_zip(stream::Reader& in, stream::Digest& checksum, const ZipLimits& limits, const FileSink& sink);

/// Whether `name` stays inside the folder it is extracted into (see above).
bool is_safe_entry_name(std::string_view name);

}  // namespace arcela_core::format
