// The name itself is opened (FILE_FLAG_OPEN_REPARSE_POINT): a symbolic link
// or junction there is seen as what it is, not followed.
#include "cmd/existing_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "system/windows.h"

namespace arcela::cmd {

arcela_core::Result<std::optional<arcela_core::stream::UniqueFd>> open_existing_file(const std::filesystem::path& path) {
  namespace windows = arcela_core::system::windows;
  // Backup semantics let a folder open too, so it is turned away by its attributes below instead
  // of failing here.
  HANDLE handle = CreateFileW(windows::system_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    int error = windows::last_errno();
    // Only a missing name counts as no file; other failures go to the caller as errors.
    if (error == ENOENT) return std::nullopt;
    return arcela_core::fail(arcela_core::Error::from_errno(error));
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // The order matters: if the query failed, the zeroed tag would pass the attribute test.
  bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                 GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
                 (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular) {
    CloseHandle(handle);
    return std::nullopt;
  }
  // On success the descriptor owns the handle, so CloseHandle is called only on the failure path.
  // Binary mode keeps the C runtime from translating line ends.
  int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return arcela_core::fail(arcela_core::Error::from_errno(EMFILE));
  }
  return std::optional(arcela_core::stream::UniqueFd(fd));
}

}  // namespace arcela::cmd
