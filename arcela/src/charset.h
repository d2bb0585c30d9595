// Text in a named character set, decoded to UTF-8: through iconv on Linux
// (charset_posix.cc), through the system's code pages on Windows
// (charset_windows.cc).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace arcela {

/// The replacement character, U+FFFD, in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// `bytes` in the character set `charset` (a lower-case name) as UTF-8,
/// with what cannot be decoded replaced; nothing when the name is not known.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

}  // namespace arcela
