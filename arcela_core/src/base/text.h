// Small text helpers shared by the formats.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace arcela_core {

/// A character decoded from UTF-8 and the number of bytes it took.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

/// The character that `text` starts with. When `text` does not start with a
/// well-formed UTF-8 sequence (overlong forms, surrogates, values beyond
/// U+10FFFF and cut sequences are not), the error is the length of the
/// broken piece: a lead byte with the continuation bytes that could still
/// have belonged to it, at least 1 (0 for an empty `text`).
std::expected<CodePoint, std::size_t> next_code_point(std::string_view text);

/// Whether `c` has Unicode's White_Space property.
bool is_white_space(char32_t c);

/// `text` without the white space (is_white_space) at its start and end: a
/// key pasted from a mail or a terminal brings a blank or a line end along.
std::string_view trim_white_space(std::string_view text);

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
/// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

/// Whether `c` is one of Unicode's explicit bidirectional controls, the
/// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069):
/// printed raw, they show the text around them in another order.
bool is_bidi_control(char32_t c);

/// `text` between quotation marks, with quotation marks and reverse solidi
/// escaped, control characters as \t, \r, \n or \u{..} (bidirectional
/// controls too), and bytes that are not UTF-8 as \xNN: the quoted form used
/// in error texts about names.
std::string quote(std::string_view text);

/// `text` as it may be printed to a terminal: control characters other than
/// line feed and tab (C0, DEL, and C1 whether UTF-8 or a stray byte) written
/// as \u00XX (a stray C1 byte as \xNN), and the bidirectional controls as
/// \u202e and so on, so a text from outside cannot move the cursor, clear
/// the screen, set a title or show itself in another order. Everything else
/// stays as it is.
std::string escape_controls(std::string_view text);

/// `text` as a JSON string can hold it: as it is when it is UTF-8; else
/// each byte that is no part of a UTF-8 sequence as the four characters
/// \xNN (lower-case hex), as Python's "backslashreplace" writes it.
std::string escape_non_utf8(std::string_view text);

/// The last name of `path` as the platform splits it (system::last_name),
/// trailing separators and "." components ignored; empty when there is none
/// (for "", ".", a root, a drive, or a path whose last name is "..").
std::string_view last_name(std::string_view path);

}  // namespace arcela_core
