#include "charset.h"

#include <cerrno>
#include <iconv.h>

#include <memory>

namespace arcela {

namespace {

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

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  Iconv decoder = open_decoder(charset);
  if (!decoder) return std::nullopt;
  return convert(*decoder, bytes);
}

}  // namespace arcela
