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

/// `text` as it may be printed to a terminal: control characters other than
/// line feed and tab (C0, DEL, and C1 whether UTF-8 or a stray byte) written
/// as \u00XX (a stray C1 byte as \xNN), so a text from outside cannot move the cursor, clear the
/// screen or set a title. Everything else stays as it is.
std::string escape_controls(std::string_view text);

/// The last name of the slash-separated `path`, trailing separators and "."
/// components ignored; empty when there is none (for "", ".", a root, or a
/// path whose last name is "..").
std::string_view last_name(std::string_view path);

}  // namespace arcela_core
