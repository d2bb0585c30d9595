// Path text as a platform spells it. The program holds paths as UTF-8 text;
// a style says how a platform joins and splits that text, so that a test on
// one platform can check the rules of the other. The build's own style is
// kNativeStyle.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace arcela_core::system {

enum class PathStyle { posix, windows };

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::posix;
#endif

/// "/" on POSIX; "\" and "/" on Windows.
std::string_view separators(PathStyle style);
bool is_separator(char c, PathStyle style);
/// The separator a join puts in: "/" or "\".
char join_separator(PathStyle style);

/// The length of the text's prefix, which is not a name: on Windows a drive
/// ("C:"), a share ("\\server\share") or a verbatim prefix ("\\?\C:",
/// "\\?\UNC\server\share"); nothing on POSIX.
std::size_t prefix_length(std::string_view path, PathStyle style);
/// Whether the path stands for itself wherever it is used: a root on POSIX;
/// a prefix and a root on Windows ("C:\x", "\\server\share\x").
bool is_absolute(std::string_view path, PathStyle style);

/// `name` joined to `folder` as the platform joins paths: a separator goes
/// between unless `folder` is empty or ends in one (or is a bare Windows
/// drive, "C:"); an absolute `name` replaces `folder`, and on Windows a
/// `name` with a root but no prefix ("\x") keeps only the folder's prefix.
std::string join(std::string_view folder, std::string_view name, PathStyle style = kNativeStyle);

/// The last name of a path: "proj" of "C:\work\proj" or of "/work/proj/";
/// empty for a root ("/", "C:\"), a bare drive, or a path ending in "..".
/// "." components count for nothing.
std::string_view last_name(std::string_view path, PathStyle style = kNativeStyle);

/// Whether the last name `name` stands for one of the Windows devices
/// wherever it is used, so that writing to it writes to the device: CON,
/// PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and LPT1 to LPT9 (also with
/// the superscript digits), in any case, also with spaces after it or an
/// extension ("aux.txt", "nul .zip"). Never in the POSIX style, where these
/// are ordinary names.
bool is_device_name(std::string_view name, PathStyle style = kNativeStyle);

/// The first character of the last name `name` that the platform allows in
/// no name: on Windows < > : " | ? * and the control characters (":" would
/// name a stream of the file); none on POSIX, where only "/" and NUL are
/// not names' and a last name has neither.
std::optional<char> forbidden_character(std::string_view name, PathStyle style = kNativeStyle);

/// The path that UTF-8 `text` names, for the system's calls.
std::filesystem::path native_path(std::string_view text);
/// The UTF-8 text of `path`, as the program shows and stores it.
std::string path_text(const std::filesystem::path& path);

/// `path` made whole against the current folder as the system makes it,
/// nothing resolved: on Windows GetFullPathNameW, which keeps a share
/// ("\\server\share\x") and a verbatim path ("\\?\C:\x") as they are
/// (the C++ library's absolute() puts a share on the current drive). The
/// path as it is when the system cannot make it whole.
std::filesystem::path full_path(const std::filesystem::path& path);
/// The whole path of the existing `path`, links resolved where the system
/// has them (POSIX); an errno value when there is nothing at `path`.
std::expected<std::filesystem::path, int> resolved_path(const std::filesystem::path& path);

}  // namespace arcela_core::system
