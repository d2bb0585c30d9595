/*
 * Turns the system layer's looks into FileLook values, with failures kept as error codes in the
 * result instead of returned apart. Looks by path, by listing and by open descriptor all end in
 * fill, which sets kind, size, time and identity but leaves link and the error fields to its
 * caller.
 */
#include "stream/file_look.h"

#include <cerrno>

#include "system/file.h"

namespace arcela_core::stream {

namespace {

FileLook::Kind kind_of(system::Kind kind) {
  switch (kind) {
    case system::Kind::file: return FileLook::Kind::file;
    case system::Kind::folder: return FileLook::Kind::folder;
    case system::Kind::link: return FileLook::Kind::link;
    default: return FileLook::Kind::other;
  }
}

void fill(FileLook& look, const system::Look& seen) {
  look.kind = kind_of(seen.kind);
  look.size = seen.size;
  look.mtime_seconds = seen.modified_ns / 1000000000;
  look.mtime_nanoseconds = seen.modified_ns % 1000000000;
  // Division truncates towards zero, so -1 ns gives 0 seconds and -1 ns, which becomes -1 seconds
  // and 999999999 ns.
  if (look.mtime_nanoseconds < 0) {  // before 1970: the nanoseconds stay positive
    look.mtime_nanoseconds += 1000000000;
    --look.mtime_seconds;
  }
  look.device = seen.id.device;
  look.inode = seen.id.inode;
}

}  // namespace

FileLook look_at(const std::filesystem::path& path, Check check) {
  FileLook look;
  auto entry = system::look_at(path, false);
  if (!entry) {
    look.error = entry.error();
    return look;
  }
  // Set before the link is followed, since entry is then overwritten with the look at its target.
  look.link = entry->kind == system::Kind::link;
  if (look.link) {
    entry = system::look_at(path, true);
    if (!entry) {
      look.error = entry.error();
      look.kind = FileLook::Kind::link;
      return look;
    }
  }
  fill(look, *entry);
  // The permission check opening the file would make.
  if (check == Check::read && look.kind == FileLook::Kind::file)
    if (auto readable = system::may_read(path); !readable) look.read_error = readable.error();
  return look;
}

FileLook look_at_listed_file(const std::filesystem::path& path, Check check, bool identify, system::HeldFile* keep) {
  if (check != Check::read) return look_at(path, check);
  auto seen = system::look_if_readable(path, identify, keep);
  // A refusal alone would lose kind and size, so a plain look fetches them and the refusal goes
  // into read_error, leaving error at 0 as look_at does.
  if (!seen && seen.error() == EACCES) {
    // The look without the read, and the refusal of the read.
    FileLook look = look_at(path);
    // The second look may find something else at the path, or fail; the refusal is kept for a
    // regular file alone.
    if (look.is_file()) look.read_error = EACCES;
    return look;
  }
  FileLook look;
  if (!seen) look.error = seen.error();
  else fill(look, *seen);
  return look;
}

FileLook look_of(const system::Look& seen) {
  FileLook look;
  fill(look, seen);
  return look;
}

FileLook look_at_open(int fd, bool identify) {
  FileLook look;
  if (auto seen = system::look(fd, identify)) fill(look, *seen);
  else look.error = seen.error();
  return look;
}

}  // namespace arcela_core::stream
