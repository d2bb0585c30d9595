/*
 * Works on files through Win32 handles and C runtime descriptors, with failures given as errno
 * values. The opening functions create a handle and have look_of classify what it leads to; the
 * handle then passes to a descriptor, is kept in a HeldFile, or is closed by the Handle guard. An
 * atomic count shared by the process limits how many handles HeldFile objects keep, and take()
 * later turns a kept one into a descriptor. Win32 failures are read from the thread's last error,
 * so that value must be used or saved before another call replaces it; C runtime failures come
 * from errno.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <climits>

#include "system/file.h"
#include "system/windows.h"

namespace arcela_core::system {

namespace {

using windows::last_errno;
using windows::system_path;

std::unexpected<int> failed() { return std::unexpected(last_errno()); }

// The handle still belongs to the descriptor: callers use it but must not close it.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// 100-nanosecond steps from 1601 to 1970.
constexpr std::int64_t kEpochSteps = 116444736000000000LL;

// A file time of kEpochSteps + 10000000 gives 1000000000, one second after 1970; times before 1970
// come out negative.
std::int64_t since_1970_ns(std::int64_t steps) { return (steps - kEpochSteps) * 100; }

// `follow_links` does not follow anything here, it only decides how the reparse attribute is read.
// The handle must have been opened to match: on the target when true, on the link itself when
// false. Without `identify`, `id` keeps its initial value.
Outcome<Look> look_of(HANDLE h, bool follow_links, bool identify) {
  Look out;
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      out.kind = Kind::device;
      return out;
    case FILE_TYPE_PIPE:
      return out;
    default:
      // FILE_TYPE_UNKNOWN is both a valid answer and the sign of a failure; only the last error
      // tells them apart.
      if (::GetLastError() != NO_ERROR) return failed();
      return out;
  }
  if (!identify) {
    // The volume's serial number is what costs: the rest comes cheaply.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
      return failed();
    // The reparse attribute is tested first because a junction or a link to a folder also carries
    // the directory attribute and would otherwise count as a folder.
    if (!follow_links && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) out.kind = Kind::link;
    else if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) out.kind = Kind::folder;
    else out.kind = Kind::file;
    out.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    out.modified_ns = since_1970_ns(basic.LastWriteTime.QuadPart);
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return failed();
  if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) out.kind = Kind::link;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) out.kind = Kind::folder;
  else out.kind = Kind::file;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::int64_t steps = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                                 info.ftLastWriteTime.dwLowDateTime);
  out.modified_ns = since_1970_ns(steps);
  // Volume serial number and file index together identify the file, so two hard links to one file
  // give the same id.
  out.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return out;
}

// A handle that closes itself.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Lets other programs go on reading, writing, renaming and deleting the file while it is open
// here; with less sharing their calls would fail with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Outcome<Opened> open_for_reading(const std::filesystem::path& path, bool identify) {
  // Folders open too (backup semantics), to be refused as what they are.
  Handle file{::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return failed();
  auto seen = look_of(file.h, true, identify);
  if (!seen) return std::unexpected(seen.error());
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_RDONLY | _O_BINARY);
  if (fd < 0) return std::unexpected(EMFILE);
  // The descriptor owns the handle from here on, and closing the descriptor closes it. Without
  // this reset the guard would close the handle under the descriptor; on the earlier returns the
  // guard still has to close it.
  file.h = INVALID_HANDLE_VALUE;
  return Opened{fd, *seen};
}

Outcome<Look> look(int fd, bool identify) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(EBADF);
  return look_of(h, true, identify);
}

Outcome<Look> look_at(const std::filesystem::path& path, bool follow_links) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself rather than its target, and backup
  // semantics are needed for a folder to open at all. Asking only for attributes lets a file be
  // looked at even when its contents may not be read.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle file{::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags,
                            nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return failed();
  return look_of(file.h, follow_links, true);
}

// Windows keeps no read permission apart from the file's access list, so
// the check is an open that reads nothing.
Outcome<void> may_read(const std::filesystem::path& path) {
  Handle file{::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return failed();
  return {};
}

namespace {

// Relaxed order is enough because only the number matters: no other data is handed between threads
// through it.
std::atomic<std::size_t> held_files = 0;  // HeldFile's, in the process

}  // namespace

// The handle held before goes to `other` instead of being closed here, so the count of held files
// stays right without a change.
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

// Calling it again does nothing: an empty holder returns at once, so the count drops once for each
// handle.
void HeldFile::release() {
  if (handle_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
  held_files.fetch_sub(1, std::memory_order_relaxed);
}

// Takes over `handle` whatever happens: it is either held or closed, and the caller must not use
// it again.
HeldFile HeldFile::keep(std::intptr_t handle) {
  HeldFile held;
  // The place is claimed before the limit is checked, so two threads cannot both get the last one.
  // fetch_add returns the old count: at kMaxHeld - 1 the handle is kept, at kMaxHeld the claim is
  // undone and the result is an empty holder.
  if (held_files.fetch_add(1, std::memory_order_relaxed) < kMaxHeld) {
    held.handle_ = handle;
  } else {
    held_files.fetch_sub(1, std::memory_order_relaxed);
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  }
  return held;
}

// The holder is empty afterwards, whether this succeeds or fails, so a second call gives EBADF. On
// success the caller owns the descriptor and must close it.
Outcome<int> HeldFile::take() {
  if (handle_ == kNone) return std::unexpected(EBADF);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // A file removed or renamed over since the look still reads through the
  // handle; its path leads elsewhere now, or nowhere.
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    // Saved first, because closing the handle in release() may replace the last error.
    int error = last_errno();
    release();
    return std::unexpected(error);
  }
  if (standard.DeletePending || standard.NumberOfLinks == 0) {
    release();
    return std::unexpected(ENOENT);
  }
  int fd = ::_open_osfhandle(handle_, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    release();
    return std::unexpected(EMFILE);
  }
  // Gives the place back without release(), which would close the handle that the descriptor now
  // owns.
  handle_ = kNone;
  held_files.fetch_sub(1, std::memory_order_relaxed);
  return fd;
}

// Opening with GENERIC_READ is itself the permission check, so one open serves for the check, the
// look and the handle to keep.
Outcome<Look> look_if_readable(const std::filesystem::path& path, bool identify, HeldFile* keep) {
  Handle file{::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return failed();
  auto seen = look_of(file.h, true, identify);
  // Only a plain file is kept; otherwise `*keep` is left alone and the guard closes the handle.
  // When too many are held already, `*keep` becomes empty and the look still succeeds.
  if (seen && keep && seen->kind == Kind::file)
    *keep = HeldFile::keep(reinterpret_cast<std::intptr_t>(std::exchange(file.h, INVALID_HANDLE_VALUE)));
  return seen;
}

Outcome<std::size_t> read(int fd, std::span<std::uint8_t> out) {
  // _read returns an int, so one call asks for at most INT_MAX bytes. A short count is no error,
  // and 0 means the end of the file.
  int n = ::_read(fd, out.data(), static_cast<unsigned>(std::min<std::size_t>(out.size(), INT_MAX)));
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

// A read at an offset moves a synchronous handle's file pointer to its
// end; put back, the descriptor reads on where it was, as after pread (a
// checksum taken first would otherwise leave the reads after it nothing).
Outcome<std::size_t> read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  HANDLE file = handle_of(fd);
  LARGE_INTEGER here{};
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, &here, FILE_CURRENT)) return failed();
  OVERLAPPED at{};
  // The offset travels in two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  BOOL done = ::ReadFile(file, out.data(), static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30)), &n, &at);
  // Kept aside because the seek below may replace the last error, and that seek has to run after a
  // failed read too.
  DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  if (!::SetFilePointerEx(file, here, nullptr, FILE_BEGIN)) return failed();
  if (!done) {
    // With an explicit offset, reading at or past the end fails with this error; it becomes a
    // count of 0, as read() gives at the end.
    if (error == ERROR_HANDLE_EOF) return 0;
    ::SetLastError(error);
    return failed();
  }
  return static_cast<std::size_t>(n);
}

// The cache manager reads ahead on its own once reads run in order.
void advise_sequential(int) {}

Outcome<std::size_t> write(int fd, std::span<const std::uint8_t> bytes) {
  // May write fewer bytes than given, so the caller has to go on with the rest.
  int n = ::_write(fd, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX)));
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

Outcome<int> duplicate(int fd) {
  // The copy shares its file position with `fd`, so reading or rewinding one moves the other; each
  // must be closed on its own.
  int copy = ::_dup(fd);
  if (copy < 0) return std::unexpected(errno);
  return copy;
}

Outcome<void> rewind(int fd) {
  if (::_lseeki64(fd, 0, SEEK_SET) != 0) return std::unexpected(errno);
  return {};
}

Outcome<void> sync(int fd) {
  if (!::FlushFileBuffers(handle_of(fd))) return failed();
  return {};
}

Outcome<void> close(int fd) {
  if (::_close(fd) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// A reparse point is a link to the walk, as a look without following shows.
Listed listed_of(const WIN32_FIND_DATAW& found) {
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {true, Kind::link};
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {true, Kind::folder};
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return {};
  return {true, Kind::file};
}

}  // namespace

// `listed`, when given, gets one entry for each name in the same order. Entries are appended, so
// it must come in empty for the indexes to match those of the result.
Outcome<std::vector<std::string>> list_folder(const std::filesystem::path& folder, std::vector<Listed>* listed) {
  WIN32_FIND_DATAW found;
  std::filesystem::path pattern = folder / L"*";
  HANDLE search = ::FindFirstFileExW(system_path(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return names;  // not even "." (a drive root)
    // Some systems say "path not found" for a file listed as a folder.
    DWORD attributes = ::GetFileAttributesW(system_path(folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::unexpected(ENOTDIR);
    ::SetLastError(error);
    return failed();
  }
  struct Closer {
    HANDLE h;
    ~Closer() { ::FindClose(h); }
  } closer{search};
  do {
    std::wstring_view name = found.cFileName;
    // `continue` in a do-while goes to the condition, so the next entry is still fetched.
    if (name == L"." || name == L"..") continue;
    std::u8string text = std::filesystem::path(name).u8string();
    names.emplace_back(text.begin(), text.end());
    if (listed) listed->push_back(listed_of(found));
  } while (::FindNextFileW(search, &found));
  // FindNextFileW returns false at the end and on failure alike. On a real failure the names
  // gathered so far are dropped, and the error is read before Closer runs FindClose.
  if (::GetLastError() != ERROR_NO_MORE_FILES) return failed();
  return names;
}

}  // namespace arcela_core::system
