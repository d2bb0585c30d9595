#include "body_text.h"

#include <cerrno>
#include <iconv.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace arcela {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

struct IconvClose {
  void operator()(iconv_t* cd) const {
    iconv_close(*cd);
    delete cd;
  }
};
using Iconv = std::unique_ptr<iconv_t, IconvClose>;

Iconv open_decoder(const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Iconv(new iconv_t(cd));
}

// Converts with iconv; a byte that cannot be converted becomes U+FFFD.
std::string convert(iconv_t cd, std::string_view body) {
  std::string out;
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // an incomplete sequence at the end
    ++in;                        // EILSEQ: skip one byte and go on
    --in_left;
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // A broken sequence becomes one replacement character, however long.
    auto c = arcela_core::next_code_point(s);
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
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return lower(value);
    }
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
  Iconv decoder = open_decoder(charset);
  if (!decoder) return utf8_lossy(body);
  return convert(*decoder, body);
}

}  // namespace arcela
