/*
 * Turns bytes into hexadecimal text and back. Decoding checks the length first, then goes pair by
 * pair and stops at the first bad character, so a caller gets either every byte or an error, never
 * a part.
 */
#include "base/hex.h"

#include <fmt/format.h>

namespace arcela_core {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending byte shown as the character of that code point (U+0000 to
// U+00FF) in UTF-8, so that the error text stays valid UTF-8.
std::string byte_as_char(char byte) {
  auto b = static_cast<unsigned char>(byte);
  if (b < 0x80) return std::string(1, byte);
  // Two-byte UTF-8: the top two bits go into the first byte, the low six into the second, so 0xE9
  // becomes 0xC3 0xA9.
  return {static_cast<char>(0xC0 | b >> 6), static_cast<char>(0x80 | (b & 0x3F))};
}

}  // namespace

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit_value(text[i]);
    int lo = digit_value(text[i + 1]);
    // The high digit is looked at first, so the leftmost bad character is the one reported;
    // text.size() stands for none, as no index reaches it.
    std::size_t bad = hi < 0 ? i : lo < 0 ? i + 1 : text.size();
    if (bad != text.size())
      return fail(fmt::format("Invalid character '{}' at position {}", byte_as_char(text[bad]), bad));
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace arcela_core
