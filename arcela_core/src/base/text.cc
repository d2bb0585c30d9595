#include "base/text.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "system/path.h"

namespace arcela_core {

std::expected<CodePoint, std::size_t> next_code_point(std::string_view s) {
  if (s.empty()) return std::unexpected(0);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return CodePoint{b0, 1};
  // The bounds of the second byte shut out overlong forms, surrogates and
  // values beyond U+10FFFF; later bytes are plain continuation bytes.
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return std::unexpected(1);
  }
  char32_t value = b0 & (0x7F >> length);
  std::size_t i = 1;
  for (; i < length && i < s.size() && byte(i) >= lo && byte(i) <= hi; ++i) {
    value = (value << 6) | (byte(i) & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  if (i < length) return std::unexpected(i);
  return CodePoint{value, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  for (;;) {
    auto c = next_code_point(text);
    if (!c || !is_white_space(c->value)) break;
    text.remove_prefix(c->length);
  }
  for (;;) {
    // The last character starts at the last byte that is no continuation byte.
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
      --start;
    if (start == 0) break;
    auto c = next_code_point(text.substr(start - 1));
    if (!c || start - 1 + c->length != text.size() || !is_white_space(c->value)) break;
    text.remove_suffix(c->length);
  }
  return text;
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

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

namespace {

// The bidirectional control that `text` starts with, if it does.
std::optional<char32_t> bidi_control_at(std::string_view text) {
  // All of them are three bytes, E2 80 AA-AE and E2 81 A6-A9.
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xE2) return std::nullopt;
  auto c = next_code_point(text);
  if (c && is_bidi_control(c->value)) return c->value;
  return std::nullopt;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    std::size_t n = utf8_sequence_length(text);
    auto c = static_cast<unsigned char>(text[0]);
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
    } else if (auto bidi = bidi_control_at(text)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*bidi));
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
    // UTF-8 (C2 80 to C2 9F), a bidirectional control, or a C1 byte that is
    // no part of UTF-8.
    int control = -1;
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) control = c;
    else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) control = static_cast<unsigned char>(text[1]);
    else if (auto bidi = bidi_control_at(text)) control = static_cast<int>(*bidi);
    if (n == 0 && c >= 0x80 && c < 0xA0) out += fmt::format("\\x{:02x}", c);
    else if (control >= 0) out += fmt::format("\\u{:04x}", control);
    else out.append(text.substr(0, n == 0 ? 1 : n));
    if (n == 0) n = 1;
    text.remove_prefix(n);
  }
  return out;
}

std::string escape_non_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  while (!text.empty()) {
    std::size_t n = utf8_sequence_length(text);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string_view last_name(std::string_view path) { return system::last_name(path); }

}  // namespace arcela_core
