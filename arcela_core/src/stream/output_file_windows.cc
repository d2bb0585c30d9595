// The output file on Windows. The file is written under a temporary name in
// its target's folder and marked to be deleted when its handle closes, so a
// run that fails, is stopped or is killed leaves nothing behind: the system
// closes the handle of a process that ends. At commit the mark is taken off
// and the file is renamed by its handle over the final name.
#include "stream/output_file.h"

#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <sodium.h>

#include <cerrno>
#include <cwchar>
#include <memory>
#include <vector>

#include "stream/output_registry.h"
#include "system/file.h"
#include "system/path.h"
#include "system/windows.h"

namespace arcela_core::stream {

using namespace output_registry;
using system::windows::last_errno;
using system::windows::system_path;

namespace {

constexpr std::size_t kRandomChars = 12;
constexpr std::size_t kNameKept = 200;
constexpr int kAttempts = 16;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string temporary_name(const std::string& name) {
  unsigned char random[kRandomChars];
  randombytes_buf(random, sizeof random);
  std::string temp = "." + name.substr(0, kNameKept) + ".";
  for (unsigned char byte : random) temp += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return temp + ".tmp";
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::unexpected<Error> failed() { return fail(Error::from_errno(last_errno())); }

bool mark_for_deletion(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A security descriptor whose list grants the current user alone, and that
// inherits nothing from the folder: a private key's file.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~OwnerOnly() {
    if (descriptor) ::LocalFree(descriptor);
  }
};

Status make_owner_only(OwnerOnly& out) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return failed();
  std::unique_ptr<void, decltype(&::CloseHandle)> token_owner(token, &::CloseHandle);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return failed();
  LPWSTR sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return failed();
  std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &out.descriptor, nullptr))
    return failed();
  return {};
}

}  // namespace

void output_registry::remove_temporary(const Pending& entry) {
  // Only a file that could not be marked for deletion is removed by name.
  if (!entry.temp_name.empty())
    ::DeleteFileW(system_path(entry.path.parent_path() / system::native_path(entry.temp_name)).c_str());
}

OutputFile::OutputFile(UniqueFd folder, UniqueFd fd, std::string name, std::string temp_name,
                       std::filesystem::path path, unsigned mode, Kind kind)
    : folder_(std::move(folder)),
      fd_(std::move(fd)),
      name_(std::move(name)),
      temp_name_(std::move(temp_name)),
      path_(std::move(path)),
      mode_(mode),
      kind_(kind) {
  if (kind_ != Kind::device) pending_ = add_pending({-1, kind_ == Kind::named ? temp_name_ : std::string(), path_});
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, unsigned mode) {
  return create_named(path, mode);
}

Result<OutputFile> OutputFile::create_named(const std::filesystem::path& path, unsigned mode) {
  std::string name = system::path_text(path.filename());
  if (name.empty() || name == "." || name == "..") return fail(Error::from_errno(EISDIR));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = system::native_path(".");
  if (auto seen = system::look_at(path, false); seen) {
    if (seen->kind == system::Kind::folder) return fail(Error::from_errno(EISDIR));
    if (seen->kind == system::Kind::device) {
      // The null device and its kind are written in place.
      HANDLE h = ::CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return failed();
      int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
      if (fd < 0) {
        ::CloseHandle(h);
        return fail(Error::from_errno(EMFILE));
      }
      return OutputFile(UniqueFd(), UniqueFd(fd), std::move(name), "", path, mode, Kind::device);
    }
  }
  OwnerOnly owner_only;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  if ((mode & 077) == 0) {
    TRY(make_owner_only(owner_only));
    security.lpSecurityDescriptor = owner_only.descriptor;
  }
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporary_name(name);
    std::filesystem::path temp_path = parent / system::native_path(temp);
    // Shared for reading only: no one else writes, renames or removes it.
    HANDLE h = ::CreateFileW(system_path(temp_path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                             &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt + 1 < kAttempts) continue;
      return fail(Error::from_errno(system::windows::errno_of(error)));
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      mark_for_deletion(h, true);
      ::CloseHandle(h);
      return fail(Error::from_errno(EMFILE));
    }
    // Unnamed in effect: gone with its handle. Where the mark cannot be set,
    // the name is removed at discard or interruption instead.
    Kind kind = mark_for_deletion(h, true) ? Kind::unnamed : Kind::named;
    return OutputFile(UniqueFd(), UniqueFd(fd), std::move(name), std::move(temp), path, mode, kind);
  }
}

Status OutputFile::sync() {
  if (kind_ == Kind::device) return {};
  if (auto synced = system::sync(fd_.get()); !synced)
    return fail(output_error(path_, Error::from_errno(synced.error())));
  return {};
}

namespace {

// Renames the open file `h` to `target`, made whole by the system: the C++
// library's absolute() puts a share ("\\server\share\x") on the current drive.
bool rename_to(HANDLE h, const std::filesystem::path& target, bool replace) {
  std::wstring name = system_path(system::full_path(target));
  std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::wmemcpy(rename->FileName, name.c_str(), name.size());
  return ::SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? system::native_path(".") : parent;
}

}  // namespace

// What the final name holds is opened for deletion, sharing everything: a
// program that holds it open without sharing deletion (a spreadsheet, an
// editor) makes this fail, before anything has moved; and from now on no
// program can open it that way.
Status OutputFile::ready(bool durable) {
  if (durable) TRY(sync());
  HANDLE h = ::CreateFileW(system_path(path_).c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return fail(Error::from_errno(system::windows::errno_of(error)));
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return fail(Error::from_errno(EMFILE));
  }
  replaced_ = UniqueFd(fd);
  return {};
}

// The old file goes aside under a temporary name by its handle, then this
// one to the final name by its own. A folder there (swapped in since the
// file was created) is not moved, nor a read-only file, which could not be
// deleted once aside.
Status OutputFile::place() {
  if (replaced_.get() >= 0) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_of(replaced_.get()), &info)) return failed();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(Error::from_errno(EISDIR));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return fail(Error::from_errno(EACCES));
    for (int attempt = 0;; ++attempt) {
      std::string aside = temporary_name(name_);
      if (rename_to(handle_of(replaced_.get()), folder_of(path_) / system::native_path(aside), false)) {
        aside_ = std::move(aside);
        break;
      }
      DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt + 1 < kAttempts) continue;
      return fail(Error::from_errno(system::windows::errno_of(error)));
    }
  }
  HANDLE h = handle_of(fd_.get());
  if (kind_ == Kind::unnamed && !mark_for_deletion(h, false)) {
    int code = last_errno();
    put_back();
    return fail(Error::from_errno(code));
  }
  if (!rename_to(h, path_, true)) {
    int code = last_errno();
    if (kind_ == Kind::unnamed) mark_for_deletion(h, true);
    if (!aside_.empty()) rename_to(handle_of(replaced_.get()), path_, false);
    aside_.clear();
    return fail(Error::from_errno(code));
  }
  return {};
}

// This file back to its temporary name (gone with its handle again), then
// the old one back to the final name.
void OutputFile::put_back() {
  HANDLE h = handle_of(fd_.get());
  if (rename_to(h, folder_of(path_) / system::native_path(temp_name_), false) && kind_ == Kind::unnamed)
    mark_for_deletion(h, true);
  if (!aside_.empty()) rename_to(handle_of(replaced_.get()), path_, false);
  aside_.clear();
}

// The old file is deleted through its handle: gone once the last program
// that shares its deletion lets go of it.
Status OutputFile::settle(bool) {
  if (!aside_.empty() && !mark_for_deletion(handle_of(replaced_.get()), true))
    ::DeleteFileW(system_path(folder_of(path_) / system::native_path(aside_)).c_str());
  aside_.clear();
  (void)replaced_.close();
  temp_name_.clear();
  drop_pending(pending_);
  pending_ = 0;
  return fd_.close();
}

UniqueFd OutputFile::hold_replaced() const { return UniqueFd(); }

void OutputFile::discard() {
  drop_pending(pending_);
  pending_ = 0;
  (void)fd_.close();
  (void)replaced_.close();
  if (kind_ == Kind::named && !temp_name_.empty()) {
    std::filesystem::path parent = path_.parent_path();
    if (parent.empty()) parent = system::native_path(".");
    ::DeleteFileW(system_path(parent / system::native_path(temp_name_)).c_str());
  }
  temp_name_.clear();
}

}  // namespace arcela_core::stream
