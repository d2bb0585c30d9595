// The text of an HTTP reply body, decoded as its Content-Type says.
#pragma once

#include <string>
#include <string_view>

namespace arcela {

/// `body` decoded to UTF-8 with the character set named by the `charset`
/// parameter of `content_type`; UTF-8 when none is named or the name is not
/// known. Malformed input becomes U+FFFD (one per maximal malformed
/// subsequence, as browsers do). ISO-8859-1 and US-ASCII are read as
/// windows-1252, as browsers do.
std::string decode_body_text(std::string_view body, std::string_view content_type);

/// The `charset` parameter of a Content-Type value, lower case; empty when
/// there is none.
std::string content_type_charset(std::string_view content_type);

/// `bytes` as UTF-8 with malformed sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace arcela
