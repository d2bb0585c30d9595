// The JSON text of the records this program writes and reads (the
// announcement, the platform's replies, the submission body). Written by hand
// because the forms are fixed to the byte and every reading error must name
// its line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "stream/file.h"

namespace arcela::json {

using arcela_core::Error;
using arcela_core::Result;
using arcela_core::Status;

/// Appends `text` as a JSON string: between quotation marks, `"` and `\` after
/// a reverse solidus, 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r, other bytes
/// below 0x20 as \u00xx (lower-case hex); every other byte unchanged.
void append_quoted(std::string& out, std::string_view text);
std::string quoted_text(std::string_view text);

/// A strict pull reader of one JSON value (RFC 8259) from a byte source.
///
/// Every error carries the position of the last byte read, as
/// "<message> at line L column C": lines from 1, columns counting bytes from
/// 1 (0 before the first byte of a line). After an error the reader is not
/// to be used again. Nesting deeper than 128 levels is refused rather than
/// recursed into.
class Reader {
 public:
  /// Reads `source` through a buffer of `buffer_size` bytes.
  explicit Reader(arcela_core::stream::Reader& source, std::size_t buffer_size = 8192);

  enum class Kind { kObject, kArray, kString, kNumber, kBoolean, kNull };
  /// The kind of the value that comes next; consumes only whitespace.
  Result<Kind> peek();

  /// Consumes the "{" of an object.
  Status begin_object();
  /// The key of the next member, its ":" consumed; nothing when the object
  /// ends (its "}" consumed).
  Result<std::optional<std::string>> next_key();

  /// Consumes the "[" of an array.
  Status begin_array();
  /// True when another element follows; false when the array ends (its "]"
  /// consumed).
  Result<bool> next_element();

  /// The next value as text; "invalid type: ..., expected a string" otherwise.
  Result<std::string> read_string();
  /// The next value as an integer in 0 ... 2^64-1; "invalid type" for other
  /// kinds and fractions or exponents, "invalid value" for a negative or too
  /// large integer.
  Result<std::uint64_t> read_u64();
  /// The next value as an array of texts.
  Result<std::vector<std::string>> read_string_array();
  /// Reads and drops the next value, which must be well-formed.
  Status skip_value();
  /// Only whitespace may follow the value ("trailing characters").
  Status finish();

  /// `message` with the current position appended.
  Error error(std::string_view message) const;
  /// "invalid type: <what the next value is>, expected <expected>": reads
  /// a scalar value to name it; a container is named by its first byte.
  Error type_error(std::string_view expected);

 private:
  enum class Container { kObject, kArray };
  struct Frame {
    Container container;
    bool first = true;
  };

  // The next byte without consuming it; nothing at the end of the input.
  Result<std::optional<unsigned char>> peek_byte();
  // Consumes one byte (after a successful peek_byte).
  unsigned char take();
  Result<std::optional<unsigned char>> skip_whitespace();
  Result<std::string> parse_string();
  Result<std::string> parse_number();
  Status parse_literal(std::string_view word);
  Result<std::uint32_t> parse_hex4();
  // A description of the next value for a type error ("integer `1`", ...).
  Result<std::string> describe_next();

  arcela_core::stream::Reader& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace arcela::json
