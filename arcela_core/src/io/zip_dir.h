// The directory archive: a source folder packed into a ZIP of stored entries.
// Its properties are written down in zip_format.md beside this file.
#pragma once

#include <ctime>
#include <filesystem>
#include <span>

#include "error.h"
#include "file.h"
#include "io/archive_stream.h"
#include "known_hashes.h"

namespace arcela_core::io {

/// Packs every regular file below `source` into the archive `archive`
/// (created or truncated). Prints "   Adding directory: " per folder.
/// Errors: "IO error for operation on <path>: <system error>" from the walk,
/// "<quoted name> Is a Non UTF-8 Path", "Naam met een backslash kan niet in
/// het archief: <quoted name>" for a file or folder, the system's error for
/// a file that cannot be read, "Large file option has not been set" for a
/// file of 4 GiB or more. The archive file stays, with what was written, on
/// an error.
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive);

/// The same, leaving out the files in `leave_out` too (the other outputs of
/// a run that writes into its own source folder).
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive,
               std::span<const FileId> leave_out);

/// The same with the moment the archive was begun given, every byte of the
/// archive handed to `also` too, when given (its `begin` is called after the
/// walk, before the first byte), and the checksum of every file archived put
/// in `hashes`, when given, from the same read. With `threads` of 2 or more
/// the archive's file and checksums, and `also`, are each served on a thread
/// of their own while the files are read; the result is the same.
Status zip_dir(const std::filesystem::path& source, const std::filesystem::path& archive, std::time_t begun,
               std::span<const FileId> leave_out = {}, ArchiveStream* also = nullptr,
               KnownHashes* hashes = nullptr, unsigned threads = 1);

}  // namespace arcela_core::io
