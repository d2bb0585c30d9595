/*
 * Reports what sits at a path or behind an open descriptor as a FileLook, with failures stored
 * inside it. look_at examines the name itself first and follows it only if it is a link;
 * look_at_open asks the descriptor alone.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stream/file_look.h"

namespace arcela_core::stream {

namespace {

FileLook::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileLook::Kind::file;
  if (S_ISDIR(mode)) return FileLook::Kind::folder;
  if (S_ISLNK(mode)) return FileLook::Kind::link;
  return FileLook::Kind::other;
}

void fill(FileLook& look, const struct stat& st) {
  look.kind = kind_of(st.st_mode);
  look.size = static_cast<std::uint64_t>(st.st_size);
  look.mtime_seconds = st.st_mtim.tv_sec;
  look.mtime_nanoseconds = st.st_mtim.tv_nsec;
  look.device = static_cast<std::uint64_t>(st.st_dev);
  look.inode = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

FileLook look_at(const std::filesystem::path& path, Check check) {
  FileLook look;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    look.error = errno;
    return look;
  }
  look.link = S_ISLNK(st.st_mode);
  // This call overwrites st, so for a link to a 5-byte file link stays true while kind is file and
  // size is 5. A dangling link ends here with ENOENT, its size and times not filled in.
  if (look.link && ::stat(path.c_str(), &st) != 0) {
    look.error = errno;
    look.kind = FileLook::Kind::link;
    return look;
  }
  fill(look, st);
  // The permission check opening the file would make.
  if (check == Check::read && look.kind == FileLook::Kind::file &&
      ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
    look.read_error = errno;
  return look;
}

FileLook look_at_open(int fd) {
  FileLook look;
  struct stat st;
  if (::fstat(fd, &st) != 0) look.error = errno;
  else fill(look, st);
  return look;
}

}  // namespace arcela_core::stream
