/*
 * Converts between UTF-8 text and the wide paths of Windows, and makes paths whole with
 * GetFullPathNameW. resolved_path builds on full_path and then only checks that something exists
 * there, leaving links unresolved.
 */
#include "system/path.h"

#include "system/windows.h"

namespace arcela_core::system {

std::filesystem::path native_path(std::string_view text) {
  // The char8_t string marks the bytes as UTF-8; a plain char string would be converted by the
  // system's code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path full_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.empty()) return path;
  std::wstring whole(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(whole.size()), whole.data(), nullptr);
    if (n == 0) return path;
    // On success n leaves out the terminator and is below the buffer size. A result of 300
    // characters returns 301 at first, and the next round fits.
    if (n < whole.size()) {
      whole.resize(n);
      return std::filesystem::path(whole);
    }
    whole.assign(n, L'\0');  // n counts the terminator when the buffer was too small
  }
}

std::expected<std::filesystem::path, int> resolved_path(const std::filesystem::path& path) {
  std::filesystem::path whole = full_path(path);
  if (::GetFileAttributesW(windows::system_path(whole).c_str()) == INVALID_FILE_ATTRIBUTES)
    return std::unexpected(windows::last_errno());
  return whole;
}

}  // namespace arcela_core::system
