/*
 * Maps Windows error codes to the errno values used by the callers, and gives long paths the
 * verbatim form that Windows accepts beyond MAX_PATH.
 */
#include "system/windows.h"

#include <cerrno>

namespace arcela_core::system::windows {

// Several Windows errors share one errno value, so the exact cause is lost here; a code not listed
// becomes EIO.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ETXTBSY;  // in use by another program (system/error.h)
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    default:
      return EIO;
  }
}

std::wstring system_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  // The plain form holds MAX_PATH characters with the terminator; a folder
  // must leave room for an 8.3 name.
  constexpr std::size_t kPlain = MAX_PATH - 12;
  // With MAX_PATH at 260 the limit is 248, so 247 characters pass unchanged. A relative path stays
  // as it is at any length, because the verbatim form needs a whole path.
  if (text.size() < kPlain || text.starts_with(L"\\\\?\\") || !path.is_absolute()) return text;
  // Windows takes a verbatim path as written, so "." and ".." parts and forward slashes must be
  // dealt with before the prefix goes on.
  std::wstring normal = std::filesystem::path(text).lexically_normal().native();
  for (wchar_t& c : normal)
    if (c == L'/') c = L'\\';
  // "\\srv\share\x" loses its two leading backslashes and becomes "\\?\UNC\srv\share\x".
  if (normal.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + normal.substr(2);
  return L"\\\\?\\" + normal;
}

}  // namespace arcela_core::system::windows
