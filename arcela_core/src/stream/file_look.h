// What a look at a path or an open file shows of it: its kind, size,
// modification time and which file it is. The looks are taken through the
// system layer (system/file.h), so this one type serves every platform.
#pragma once

#include <cstdint>
#include <filesystem>

#include "system/file.h"

namespace arcela_core::stream {

struct FileLook {
  enum class Kind : std::uint8_t { file, folder, link, other };

  Kind kind = Kind::other;  ///< of what the path leads to; `link` only for a link that leads nowhere
  bool link = false;        ///< the path itself is a symbolic link (a look at a path)
  bool listed = false;      ///< only a folder's listing told of it: its kind, nothing more
  int error = 0;            ///< the system's error code of the look that failed; then only `link` is known
  int read_error = 0;       ///< the error code of the read check (look_at with Check::read)
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  /// Which file, whatever name led to it; both 0 when the look showed none.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool ok() const { return error == 0; }
  bool is_file() const { return error == 0 && kind == Kind::file; }
  bool is_folder() const { return error == 0 && kind == Kind::folder; }
  /// Whether both looks show one file. A look without an identity shows no
  /// file that another could be.
  bool same_file(const FileLook& other) const {
    return (device != 0 || inode != 0) && device == other.device && inode == other.inode;
  }
  /// Whether `now` shows the size and modification time this look showed: a
  /// file read between the two looks was not written to meanwhile.
  bool same_size_and_time(const FileLook& now) const {
    return size == now.size && mtime_seconds == now.mtime_seconds && mtime_nanoseconds == now.mtime_nanoseconds;
  }
  /// Both: `now` shows this very file, unchanged.
  bool unchanged(const FileLook& now) const { return same_file(now) && same_size_and_time(now); }
};

/// Whether a look at a path asks, for a regular file, whether it may be read.
enum class Check : std::uint8_t { none, read };

/// The look a walk takes at `path`: at the entry itself, and when it is a
/// symbolic link, at what the link leads to (`link` set). The error of the
/// first look that fails is kept in `error`: a link that leads nowhere shows
/// `link` with the error of following it. With Check::read, a regular file
/// is checked for the read permission its opening would need, without
/// opening it (`read_error`).
FileLook look_at(const std::filesystem::path& path, Check check = Check::none);

/// look_at of a path whose folder's listing showed a regular file, not a
/// link: with Check::read, where the read check is an open of the file
/// (Windows), the look is taken through that open, not another.
/// Without `identify`, device and inode may be left 0 (system::look_if_readable).
/// With `keep`, a regular file that open showed may be kept open there for
/// its read (system::HeldFile).
FileLook look_at_listed_file(const std::filesystem::path& path, Check check, bool identify = true,
                             system::HeldFile* keep = nullptr);

/// The look at the open file `fd`; `error` when the system cannot tell.
/// Without `identify`, device and inode may be left 0 (system::look): for
/// a look held against another through the same descriptor.
FileLook look_at_open(int fd, bool identify = true);

/// What the system's look `seen` at an open file shows.
FileLook look_of(const system::Look& seen);

}  // namespace arcela_core::stream
