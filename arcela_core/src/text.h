// Small text helpers shared by the formats.
#pragma once

#include <string>
#include <string_view>

namespace arcela_core {

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// `text` between quotation marks, with quotation marks and reverse solidi
/// escaped, control characters as \t, \r, \n or \u{..}, and bytes that are
/// not UTF-8 as \xNN: the quoted form used in error texts about names.
std::string quote(std::string_view text);

}  // namespace arcela_core
