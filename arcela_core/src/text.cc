/*
 * Checks UTF-8 and rewrites text for display, all on top of next_code_point, which decodes one
 * sequence from the front of a view. is_valid_utf8, quote and escape_controls repeat the same
 * step: measure the sequence, handle it, drop it from the view. A length of 0 means malformed, and
 * the two escaping functions then move on by a single byte so that they reach the end.
 */
#include "text.h"

#include <fmt/format.h>

namespace arcela_core {

// Empty and malformed input both give nullopt, so a caller that must tell them apart checks for
// empty first, as the loops below do.
std::optional<CodePoint> next_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds test comes first, so a sequence cut off at the end fails instead of being read
  // past.
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char b0 = byte(0);
  std::size_t length = 0;
  if (b0 < 0x80) return CodePoint{b0, 1};
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return std::nullopt;
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return std::nullopt;
    if (b0 == 0xE0 && byte(1) < 0xA0) return std::nullopt;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return std::nullopt;  // surrogate
    length = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return std::nullopt;
    if (b0 == 0xF0 && byte(1) < 0x90) return std::nullopt;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return std::nullopt;  // beyond U+10FFFF
    length = 4;
  } else {
    return std::nullopt;
  }
  // The mask drops the length bits of the first byte. For C3 A9 it is 0x1F, leaving 3, and (3 <<
  // 6) | 0x29 gives U+00E9.
  char32_t value = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return CodePoint{value, length};
}

bool is_white_space(char32_t c) {
  // The zero-width space U+200B lies just past the range and does not count.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  auto c = next_code_point(s);
  return c ? c->length : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = utf8_sequence_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    std::size_t n = utf8_sequence_length(text);
    auto c = static_cast<unsigned char>(text[0]);
    // Only this one byte is escaped; the next round tries again from the byte after it, so valid
    // text following a bad byte is kept.
    if (n == 0) {
      out += fmt::format("\\x{:02X}", c);
      n = 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t n = utf8_sequence_length(text);
    auto c = static_cast<unsigned char>(text[0]);
    // The code point of a control: a C0 byte or DEL, a C1 character in
    // UTF-8 (C2 80 to C2 9F), or a C1 byte that is no part of UTF-8.
    int control = -1;
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) control = c;
    else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) control = static_cast<unsigned char>(text[1]);
    if (n == 0 && c >= 0x80 && c < 0xA0) out += fmt::format("\\x{:02x}", c);
    else if (control >= 0) out += fmt::format("\\u{:04x}", control);
    else out.append(text.substr(0, n == 0 ? 1 : n));
    // A malformed byte outside the C1 range was copied as it is; the step must still be 1, or the
    // loop would not end.
    if (n == 0) n = 1;
    text.remove_prefix(n);
  }
  return out;
}

// Only "/" separates here, so a backslash stays part of the name on every platform.
std::string_view last_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  return last == ".." ? std::string_view() : last;
}

}  // namespace arcela_core
