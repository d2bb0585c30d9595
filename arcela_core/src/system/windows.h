// What the Windows sides of the system layer share: the system's error as an
// errno value, and a path as the wide system calls take it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace arcela_core::system::windows {

/// The errno value that stands for a Windows error code.
int errno_of(DWORD error);
/// The errno value of GetLastError().
inline int last_errno() { return errno_of(::GetLastError()); }

/// `path` for a wide system call: an absolute path too long for the plain
/// form gets the "\\?\" prefix, with its slashes turned into backslashes
/// (the prefixed form is taken as it is).
std::wstring system_path(const std::filesystem::path& path);

}  // namespace arcela_core::system::windows
