/*
 * Checks the decoding of reply bodies in three steps: finding the charset parameter, repairing
 * broken UTF-8, and the two combined. Inputs are raw bytes and expected values are UTF-8 bytes, so
 * the encoding of the source file plays no part.
 */
#include "body_text.h"

#include <gtest/gtest.h>

namespace arcela {
namespace {

TEST(BodyText, CharsetParameter) {
  struct Case { std::string type, charset; };
  // Covers quotes, mixed case, spaces around the equals sign and parameters on either side.
  for (const auto& c : std::vector<Case>{{"text/plain", ""},
                                         {"text/plain; charset=UTF-8", "utf-8"},
                                         {"text/plain;charset=\"ISO-8859-1\"", "iso-8859-1"},
                                         {"text/html; q=1; Charset = windows-1252 ;x=y", "windows-1252"},
                                         {"", ""}})
    EXPECT_EQ(content_type_charset(c.type), c.charset) << c.type;
}

TEST(BodyText, MalformedUtf8BecomesReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  struct Case { std::string in, out; };
  // Some literals are split because a hexadecimal escape takes in every hex digit after it:
  // "\xffb" would be one escape.
  for (const auto& c : std::vector<Case>{
           {"plain \xc3\xa9 \xf0\x9f\x98\x80", "plain \xc3\xa9 \xf0\x9f\x98\x80"},
           {"a\xff" "b", "a" + r + "b"},
           {"\xc3", r},                          // cut short at the end
           {"\xe2\x82" "x", r + "x"},            // one U+FFFD for the whole broken sequence
           {"\xc0\xaf", r + r},                  // overlong: each byte on its own
           {"\xed\xa0\x80", r + r + r},          // a surrogate
           {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
           {"\xf0\x9f\x98" "x\x80", r + "x" + r},  // a cut four-byte sequence, a stray continuation byte
       })
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(BodyText, DecodedAsTheContentTypeSays) {
  EXPECT_EQ(decode_body_text("caf\xe9", "text/plain; charset=ISO-8859-1"), "caf\xc3\xa9");
  EXPECT_EQ(decode_body_text("\x80", "text/plain; charset=us-ascii"), "\xe2\x82\xac");  // read as windows-1252
  // The length is given because the constructor would otherwise stop at the first zero byte.
  EXPECT_EQ(decode_body_text(std::string("h\0i\0", 4), "text/plain; charset=utf-16le"), "hi");
  EXPECT_EQ(decode_body_text("caf\xe9", "text/plain"), "caf\xef\xbf\xbd");
  // An unknown name means UTF-8, where a lone E9 is an unfinished sequence.
  EXPECT_EQ(decode_body_text("caf\xe9", "text/plain; charset=no-such-charset"), "caf\xef\xbf\xbd");
  EXPECT_EQ(decode_body_text("\x1b$B", "text/plain; charset=utf-8"), "\x1b$B");
}

}  // namespace
}  // namespace arcela
