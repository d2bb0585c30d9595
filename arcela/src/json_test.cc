/*
 * Checks the JSON writer and reader against tables of input and expected text. The helper parse
 * runs one read function and then finish, and folds the value or the error message into one
 * string, so a table can hold successes and failures alike. The tables for the reader run twice,
 * with the default buffer and with a buffer of one byte, and both must give the same text. Error
 * rows fix the exact wording, line and column.
 */
#include "json.h"

#include <gtest/gtest.h>

namespace arcela::json {
namespace {

// The row that starts with a zero byte passes its length, because a std::string built from the
// bare literal would stop at that byte. The rows with 0x7f, accented text and 0xff pin that bytes
// from 0x20 up, other than the quotation mark and the backslash, pass through unchanged, even
// where they are not valid UTF-8.
TEST(Quoted, EscapesOnlyQuoteBackslashAndControlBytes) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {"", R"("")"},
           {"a\"b\\c", R"("a\"b\\c")"},
           {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
           {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
           {"/ \x7f", "\"/ \x7f\""},
           {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
           {"\xff", "\"\xff\""},  // bytes are written as they are
       })
    EXPECT_EQ(quoted_text(c.in), c.out) << c.out;
}

// Reads one value with `read` and the end of input, through a buffer of
// `buffer_size` bytes; returns the value's text or the error message.
template <class F>
std::string parse(std::string_view text, F read, std::size_t buffer_size = 8192) {
  // Declared before the reader, which keeps a reference to it.
  arcela_core::stream::BytesReader source(text);
  Reader reader(source, buffer_size);
  auto value = read(reader);
  if (!value) return "error: " + value.error().message();
  // Reached only when the value was read, so an error in the value hides whatever follows it.
  if (auto end = reader.finish(); !end) return "error: " + end.error().message();
  return *value;
}

// These adapters give the read methods one shape, from a Reader to a text result, so that parse
// can take any of them.
Result<std::string> as_string(Reader& r) { return r.read_string(); }
Result<std::string> as_u64(Reader& r) {
  auto value = TRY(r.read_u64());
  return std::to_string(value);
}
// skip_value returns no value, so success is shown by a fixed word.
Result<std::string> skipped(Reader& r) {
  TRY(r.skip_value());
  return std::string("ok");
}

TEST(Reader, Strings) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {R"("plain")", "plain"},
           {R"( "a\"\\\/\b\f\n\r\t" )", "a\"\\/\b\f\n\r\t"},
           {R"("\u00e9\u20AC\ud83d\ude00")", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
           {R"("\u0000")", std::string(1, '\0')},
           {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
           {"\"a", "error: EOF while parsing a string at line 1 column 2"},
           {"\"a\tb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           {R"("\x")", "error: invalid escape at line 1 column 3"},
           {R"("\u12g4")", "error: invalid escape at line 1 column 6"},
           {R"("\ud83d")", "error: lone leading surrogate in hex escape at line 1 column 8"},
           {R"("\ude00")", "error: lone trailing surrogate in hex escape at line 1 column 7"},
           {"\"\xff\"", "error: invalid UTF-8 in string at line 1 column 3"},
           {"\"a\" x", "error: trailing characters at line 1 column 5"},
           {"", "error: EOF while parsing a value at line 1 column 0"},
           {"\n\n  ", "error: EOF while parsing a value at line 3 column 2"},
           {"<html>", "error: expected value at line 1 column 1"},
           {"12", "error: invalid type: integer `12`, expected a string at line 1 column 2"},
           {"true", "error: invalid type: boolean `true`, expected a string at line 1 column 4"},
           {"nul", "error: EOF while parsing a value at line 1 column 3"},
           {"nulL", "error: expected ident at line 1 column 4"},
           {"{\"a\":1}", "error: invalid type: map, expected a string at line 1 column 1"},
       }) {
    EXPECT_EQ(parse(c.in, as_string), c.out) << c.in;
    // A one-byte buffer crosses every refill boundary and must not change anything.
    EXPECT_EQ(parse(c.in, as_string, 1), c.out) << c.in;
  }
}

// The two long numbers are the largest value that fits and the one after it. -0 is accepted as
// zero while -1 is refused, and 1e3 counts as floating point whatever its value. The malformed
// rows tell input that stops too early, as in "1.", from a wrong byte, as in "1.e5", which fails
// at the e.
TEST(Reader, UnsignedIntegers) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {"0", "0"},
           {"-0", "0"},
           {"18446744073709551615", "18446744073709551615"},
           {"18446744073709551616", "error: invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
           {"-1", "error: invalid value: integer `-1`, expected u64 at line 1 column 2"},
           {"1.5", "error: invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
           {"1e3", "error: invalid type: floating point `1e3`, expected u64 at line 1 column 3"},
           {"\"5\"", "error: invalid type: string \"5\", expected u64 at line 1 column 3"},
           {"null", "error: invalid type: null, expected u64 at line 1 column 4"},
           {"[1]", "error: invalid type: sequence, expected u64 at line 1 column 1"},
           {"01", "error: invalid number at line 1 column 2"},
           {"-", "error: EOF while parsing a value at line 1 column 1"},
           {"-x", "error: invalid number at line 1 column 2"},
           {"1.", "error: EOF while parsing a value at line 1 column 2"},
           {"1.e5", "error: invalid number at line 1 column 3"},
           {"+1", "error: expected value at line 1 column 1"},
       }) {
    EXPECT_EQ(parse(c.in, as_u64), c.out) << c.in;
    // With one byte per refill, each digit comes from a buffer of its own.
    EXPECT_EQ(parse(c.in, as_u64, 1), c.out) << c.in;
  }
}

TEST(Reader, SkipsAnyWellFormedValue) {
  struct Case { std::string in, out; };
  for (const auto& c : std::vector<Case>{
           {R"({"a":[1,-2.5e-3,{"b":null},[],{}],"c":"\u00e9","d":true,"e":false})", "ok"},
           {"[[[]]]", "ok"},
           {"[1,]", "error: trailing comma at line 1 column 4"},
           {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
           {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
           {"{1:2}", "error: key must be a string at line 1 column 2"},
           {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
           {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
           {"{\"a\":", "error: EOF while parsing a value at line 1 column 5"},
           {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
           {"[1,\n2", "error: EOF while parsing a list at line 2 column 1"},
           {"[1] [", "error: trailing characters at line 1 column 5"},
           {std::string(128, '[') + std::string(128, ']'), "ok"},
           {std::string(129, '[') + std::string(129, ']'), "error: recursion limit exceeded at line 1 column 129"},
       }) {
    EXPECT_EQ(parse(c.in, skipped), c.out) << c.in;
    EXPECT_EQ(parse(c.in, skipped, 1), c.out) << c.in;
  }
}

TEST(Reader, DeepNestingIsRefusedWithoutRecursion) {
  // Far more levels than the limit allows; the error must still come at the 129th bracket, with
  // the rest of the input unread by the parser.
  std::string deep(1'000'000, '[');
  EXPECT_EQ(parse(deep, skipped), "error: recursion limit exceeded at line 1 column 129");
}

TEST(Reader, ObjectMembersAndPositionsAcrossLines) {
  std::string text = "{\n  \"a\": \"x\",\n  \"b\": [\"y\", \"z\"]\n}";
  arcela_core::stream::BytesReader source(text);
  // Three bytes per refill, so refills fall at changing places within the text.
  Reader reader(source, 3);
  // The calls below must follow the order of the text, since the reader only moves forward.
  ASSERT_TRUE(reader.begin_object());
  EXPECT_EQ(reader.next_key().value(), "a");
  EXPECT_EQ(reader.read_string().value(), "x");
  EXPECT_EQ(reader.next_key().value(), "b");
  EXPECT_EQ(reader.read_string_array().value(), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(reader.next_key().value(), std::nullopt);
  // error only formats the current position and changes nothing, so finish can still be called.
  EXPECT_EQ(reader.error("here").message(), "here at line 4 column 1");
  EXPECT_TRUE(reader.finish());
}

}  // namespace
}  // namespace arcela::json
