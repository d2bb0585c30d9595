/*
 * Turns a reply body into UTF-8 text as its Content-Type directs. The charset name is taken from
 * the header and lowered, then either utf8_lossy() or decode_charset() does the work. An unknown
 * name falls back to utf8_lossy(), so the caller gets text and not an error.
 */
#include "body_text.h"

#include <algorithm>

#include "charset.h"
#include "base/text.h"

namespace arcela {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // A broken sequence becomes one replacement character, however long.
    auto c = arcela_core::next_code_point(s);
    // On failure the error value is the length of the broken sequence. It must be at least 1, or
    // the loop would not end.
    std::size_t n = c ? c->length : c.error();
    if (c) out.append(s.substr(0, n));
    else out += kReplacement;
    s.remove_prefix(n);
  }
  return out;
}

std::string content_type_charset(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return lower(value);
    }
    // next counts from the start of rest, one past the semicolon. In "a;b;c" the first semicolon
    // is at 1 and next is 1, which gives 1 + 1 + 1 = 3.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  std::string charset = content_type_charset(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8")
    return utf8_lossy(body);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "l1" || charset == "us-ascii" ||
      charset == "ascii" || charset == "iso_8859-1" || charset == "cp819")
    charset = "windows-1252";
  std::optional<std::string> decoded = decode_charset(body, charset);
  return decoded ? *decoded : utf8_lossy(body);
}

}  // namespace arcela
