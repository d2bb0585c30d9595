/*
 * Writes JSON strings and reads JSON values from a byte source, holding one buffer of input at a
 * time. peek finds the kind of the next value from its first byte, and a parse method then
 * consumes it. peek_byte refills the buffer, while take and the bulk scan in parse_string advance
 * the position and column. The frame stack records the open containers and whether a comma is due,
 * so a container must be begun before its members are stepped through, and each value announced
 * must be read or skipped before the next step.
 */
#include "json.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"

namespace arcela::json {

using arcela_core::fail;

namespace {

// Compared with the size of the frame stack before a push, so 128 containers may be open and the
// 129th is refused.
constexpr std::size_t kMaxDepth = 128;

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Picks the length from the size of the code point: 0x20AC is below 0x10000 and becomes the three
// bytes E2 82 AC. Surrogates are not checked here; parse_string combines or refuses them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Gives -1 for a byte that is no hex digit, which parse_hex4 turns into an error.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Meant for text parse_number has accepted: there a point or an exponent letter is all that sets a
// fraction apart from an integer.
bool is_integer_literal(std::string_view number) { return number.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // bytes below; the unsigned copy prevents that.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quoted_text(std::string_view text) {
  std::string out;
  // Room for the text and its two quotation marks; escapes may still make it grow.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

// The source is kept by reference and must outlive the reader.
Reader::Reader(arcela_core::stream::Reader& source, std::size_t buffer_size) : source_(source), buffer_(buffer_size) {}

Error Reader::error(std::string_view message) const {
  return Error(fmt::format("{} at line {} column {}", message, line_, column_));
}

Result<std::optional<unsigned char>> Reader::peek_byte() {
  // Refills only once every buffered byte is consumed, because a refill overwrites the buffer. The
  // end of input is remembered, so the source is not read again after it.
  if (pos_ == end_) {
    if (eof_) return std::nullopt;
    std::size_t n = TRY(source_.read(buffer_));
    pos_ = 0;
    end_ = n;
    if (n == 0) {
      eof_ = true;
      return std::nullopt;
    }
  }
  return buffer_[pos_];
}

unsigned char Reader::take() {
  unsigned char c = buffer_[pos_++];
  // A newline counts as column 0 of the line it opens, so the first byte after it is column 1.
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  return c;
}

// Leaves the first other byte unread for the caller, or returns nothing at the end of input.
Result<std::optional<unsigned char>> Reader::skip_whitespace() {
  for (;;) {
    auto c = TRY(peek_byte());
    if (!c || !is_whitespace(*c)) return c;
    take();
  }
}

Result<Reader::Kind> Reader::peek() {
  auto c = TRY(skip_whitespace());
  if (!c) return fail(error("EOF while parsing a value"));
  switch (*c) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't':
    case 'f': return Kind::kBoolean;
    case 'n': return Kind::kNull;
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) return Kind::kNumber;
      // Consumed so that the error points at this byte: "<html>" fails at column 1, not 0.
      take();
      return fail(error("expected value"));
  }
}

Status Reader::begin_object() {
  Kind kind = TRY(peek());
  if (kind != Kind::kObject) return fail(type_error("a map"));
  // Checked before the push, and the bracket is taken first so that the position is that of the
  // bracket one level too deep.
  if (stack_.size() >= kMaxDepth) {
    take();
    return fail(error("recursion limit exceeded"));
  }
  take();
  stack_.push_back({Container::kObject});
  return {};
}

Status Reader::begin_array() {
  Kind kind = TRY(peek());
  if (kind != Kind::kArray) return fail(type_error("a sequence"));
  if (stack_.size() >= kMaxDepth) {
    take();
    return fail(error("recursion limit exceeded"));
  }
  take();
  stack_.push_back({Container::kArray});
  return {};
}

Result<std::optional<std::string>> Reader::next_key() {
  // Needs an open object on top of the stack. The reference dies with pop_back below and is not
  // used after it.
  Frame& frame = stack_.back();
  auto c = TRY(skip_whitespace());
  if (!c) return fail(error("EOF while parsing an object"));
  if (*c == '}') {
    take();
    stack_.pop_back();
    return std::nullopt;
  }
  // From the second member on a comma must come first. One followed directly by the closing brace
  // is refused, so {"a":1,} fails at the brace.
  if (!frame.first) {
    if (*c != ',') {
      take();
      return fail(error("expected `,` or `}`"));
    }
    take();
    c = TRY(skip_whitespace());
    if (!c) return fail(error("EOF while parsing an object"));
    if (*c == '}') {
      take();
      return fail(error("trailing comma"));
    }
  }
  if (*c != '"') {
    take();
    return fail(error("key must be a string"));
  }
  // Cleared once a member has begun, so the next call demands a comma.
  frame.first = false;
  std::string key = TRY(parse_string());
  c = TRY(skip_whitespace());
  if (!c) return fail(error("EOF while parsing an object"));
  // Taken before the test, so a wrong byte is the one the error names. The value after the colon
  // is left for the caller to read or skip.
  take();
  if (*c != ':') return fail(error("expected `:`"));
  return key;
}

// Works as next_key does, but consumes at most the comma: the element itself stays unread. An
// array must be on top of the stack.
Result<bool> Reader::next_element() {
  Frame& frame = stack_.back();
  auto c = TRY(skip_whitespace());
  if (!c) return fail(error("EOF while parsing a list"));
  if (*c == ']') {
    take();
    stack_.pop_back();
    return false;
  }
  if (!frame.first) {
    if (*c != ',') {
      take();
      return fail(error("expected `,` or `]`"));
    }
    take();
    c = TRY(skip_whitespace());
    if (!c) return fail(error("EOF while parsing a list"));
    if (*c == ']') {
      take();
      return fail(error("trailing comma"));
    }
  }
  frame.first = false;
  return true;
}

Result<std::string> Reader::read_string() {
  Kind kind = TRY(peek());
  if (kind != Kind::kString) return fail(type_error("a string"));
  return parse_string();
}

Result<std::uint64_t> Reader::read_u64() {
  Kind kind = TRY(peek());
  if (kind != Kind::kNumber) return fail(type_error("u64"));
  std::string number = TRY(parse_number());
  // The form decides, not the value: 1e3 is refused although it equals a whole number.
  if (!is_integer_literal(number))
    return fail(error(fmt::format("invalid type: floating point `{}`, expected u64", number)));
  // parse_number returns at least one digit, so the first character exists. from_chars takes no
  // minus sign for an unsigned type, hence the sign is cut off and judged apart: -0 gives 0, while
  // -1 is refused.
  bool negative = number[0] == '-';
  std::string_view digits = std::string_view(number).substr(negative ? 1 : 0);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow shows in ec: 18446744073709551616 is one above the largest value and fails here.
  if (ec != std::errc() || end != digits.data() + digits.size() || (negative && value != 0))
    return fail(error(fmt::format("invalid value: integer `{}`, expected u64", number)));
  return value;
}

// An empty array gives an empty vector; one element that is not a string fails the whole read.
Result<std::vector<std::string>> Reader::read_string_array() {
  Kind kind = TRY(peek());
  if (kind != Kind::kArray) return fail(type_error("a sequence"));
  TRY(begin_array());
  std::vector<std::string> items;
  for (;;) {
    bool more = TRY(next_element());
    if (!more) break;
    std::string item = TRY(read_string());
    items.push_back(std::move(item));
  }
  return items;
}

// Walks the value without recursing: the frame stack holds the nesting.
Status Reader::skip_value() {
  // The nesting on entry, which may already be above zero when a member of an open container is
  // skipped. The loop ends once the stack is back at this size.
  const std::size_t depth = stack_.size();
  do {
    // False on the first pass, which reads the value itself. For [1] that pass opens the array,
    // the second reads 1, and the third closes the array and ends the loop.
    if (stack_.size() > depth) {
      bool more = false;
      if (stack_.back().container == Container::kObject) {
        auto key = TRY(next_key());
        more = key.has_value();
      } else {
        more = TRY(next_element());
      }
      // In a do-while, continue goes to the condition, so closing the outermost container ends the
      // loop here.
      if (!more) continue;
    }
    Kind kind = TRY(peek());
    switch (kind) {
      case Kind::kObject: TRY(begin_object()); break;
      case Kind::kArray: TRY(begin_array()); break;
      case Kind::kString: TRY(parse_string()); break;
      case Kind::kNumber: TRY(parse_number()); break;
      case Kind::kBoolean:
      // Called for its effect of consuming and checking the literal; the description is dropped.
      case Kind::kNull: TRY(describe_next()); break;
    }
  } while (stack_.size() > depth);
  return {};
}

Status Reader::finish() {
  auto c = TRY(skip_whitespace());
  if (c) {
    take();
    return fail(error("trailing characters"));
  }
  return {};
}

Error Reader::type_error(std::string_view expected) {
  auto what = describe_next();
  // A malformed value reports its own error instead of the type mismatch: "nul" gives the end of
  // input.
  if (!what) return what.error();
  return error(fmt::format("invalid type: {}, expected {}", *what, expected));
}

Result<std::string> Reader::describe_next() {
  Kind kind = TRY(peek());
  switch (kind) {
    case Kind::kObject:
      take();
      return std::string("map");
    case Kind::kArray:
      take();
      return std::string("sequence");
    case Kind::kString: {
      std::string text = TRY(parse_string());
      return "string " + quoted_text(text);
    }
    case Kind::kNumber: {
      std::string number = TRY(parse_number());
      return fmt::format("{} `{}`", is_integer_literal(number) ? "integer" : "floating point", number);
    }
    case Kind::kBoolean: {
      auto first = TRY(peek_byte());
      bool value = first == 't';
      // The first byte only chooses the word; all its letters are checked here, so "nulL" fails
      // likewise at its fourth byte.
      TRY(parse_literal(value ? "true" : "false"));
      return fmt::format("boolean `{}`", value);
    }
    case Kind::kNull:
      TRY(parse_literal("null"));
      return std::string("null");
  }
  // Each kind has returned above; this satisfies the compiler.
  return std::string();
}

Status Reader::parse_literal(std::string_view word) {
  for (char expected : word) {
    auto c = TRY(peek_byte());
    if (!c) return fail(error("EOF while parsing a value"));
    take();
    if (*c != static_cast<unsigned char>(expected)) return fail(error("expected ident"));
  }
  return {};
}

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)? ; returns the literal.
Result<std::string> Reader::parse_number() {
  std::string text;
  // An absent byte is no digit, so a number may end with the input.
  auto digit = [](std::optional<unsigned char> c) { return c && *c >= '0' && *c <= '9'; };
  // Takes one or more digits.
  auto digits = [&]() -> Status {
    auto c = TRY(peek_byte());
    if (!c) return fail(error("EOF while parsing a value"));
    if (!digit(c)) {
      take();
      return fail(error("invalid number"));
    }
    // Stops by peeking, so the byte after the number stays unread for the next step.
    while (digit(c)) {
      text += static_cast<char>(take());
      c = TRY(peek_byte());
    }
    return {};
  };
  auto c = TRY(peek_byte());
  if (c == '-') {
    text += static_cast<char>(take());
    c = TRY(peek_byte());
  }
  // A leading zero must stand alone: 01 fails at column 2.
  if (c == '0') {
    text += static_cast<char>(take());
    c = TRY(peek_byte());
    if (digit(c)) {
      take();
      return fail(error("invalid number"));
    }
  } else {
    TRY(digits());
    c = TRY(peek_byte());
  }
  if (c == '.') {
    text += static_cast<char>(take());
    TRY(digits());
    c = TRY(peek_byte());
  }
  if (c == 'e' || c == 'E') {
    text += static_cast<char>(take());
    c = TRY(peek_byte());
    if (c == '+' || c == '-') text += static_cast<char>(take());
    TRY(digits());
  }
  return text;
}

Result<std::uint32_t> Reader::parse_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = TRY(peek_byte());
    if (!c) return fail(error("EOF while parsing a string"));
    take();
    int v = hex_value(*c);
    if (v < 0) return fail(error("invalid escape"));
    // Four digits fill 16 bits at most: 20AC becomes 2, 32, 522, then 8364.
    value = value * 16 + static_cast<std::uint32_t>(v);
  }
  return value;
}

Result<std::string> Reader::parse_string() {
  // The callers have seen the quotation mark through peek; without that, this would drop some
  // other byte.
  take();  // the opening quotation mark
  std::string out;
  for (;;) {
    // Plain bytes in bulk: nothing below 0x20 can be among them, so the
    // column simply advances.
    std::size_t start = pos_;
    while (pos_ < end_ && buffer_[pos_] >= 0x20 && buffer_[pos_] != '"' && buffer_[pos_] != '\\') ++pos_;
    out.append(reinterpret_cast<const char*>(buffer_.data() + start), pos_ - start);
    // The scan bypasses take, so it must keep the column itself.
    column_ += pos_ - start;

    auto c = TRY(peek_byte());
    if (!c) return fail(error("EOF while parsing a string"));
    // The run ended with the buffer, not with the string; the byte stays unread and the scan
    // starts again on the new contents.
    if (*c >= 0x20 && *c != '"' && *c != '\\') continue;  // the buffer was refilled
    take();
    if (*c == '"') break;
    if (*c < 0x20) return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    auto e = TRY(peek_byte());
    if (!e) return fail(error("EOF while parsing a string"));
    take();
    switch (*e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = TRY(parse_hex4());
        // A trailing half may only follow a leading one, which is handled below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone trailing surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          auto b = TRY(peek_byte());
          if (b == '\\') {
            take();
            auto u = TRY(peek_byte());
            // Taken even when it is wrong, so that the error counts it; at the end of input there
            // is nothing to take.
            if (u) take();
            if (u != 'u') return fail(error("lone leading surrogate in hex escape"));
          } else {
            if (b) take();
            return fail(error("lone leading surrogate in hex escape"));
          }
          std::uint32_t low = TRY(parse_hex4());
          if (low < 0xDC00 || low > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail(error("invalid escape"));
    }
  }
  // Checked on the whole string, since a multi-byte character may be split between two buffers.
  // The error therefore stands at the closing quotation mark.
  if (!arcela_core::is_valid_utf8(out)) return fail(error("invalid UTF-8 in string"));
  return out;
}

}  // namespace arcela::json
