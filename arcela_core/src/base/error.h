// One error type for the whole system: a message plus the chain of causes
// beneath it, outermost first. Errors travel as values (Result<T>); the entry
// point prints them once.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arcela_core {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  /// The system's error for errno value `code`, as "<text> (os error <code>)".
  static Error from_errno(int code);

  /// A new error with `message` on top of this one: this error's message
  /// becomes the first cause.
  Error wrap(std::string message) const;
  /// This error told of its subject (a file, and where its name came from,
  /// as "Sleutelbestand 'x.key' (ARCELA_KEY)"): "<subject>: <message>", the
  /// causes kept. A system's text alone ("No such file or directory") does
  /// not say which of a command's files it is about. A line feed in the
  /// subject (a name from outside) is written "\u000a": the subject is one line.
  Error about(std::string_view subject) const;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  /// The report printed after "Error: ": the message, then, when there are
  /// causes, an empty line, "Caused by:" and one line per cause.
  std::string report() const;

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}
/// The error of the current errno, for the step that just failed.
std::unexpected<Error> fail_errno();

}  // namespace arcela_core

// Evaluates a Result expression; on error returns it from the enclosing
// function, otherwise yields the value.
//
// Use it only at statement level: `auto v = TRY(f());` or `TRY(g());`.
// g++ does not destroy what a braced initializer or an argument list had
// already built when a statement expression returns from inside it, so
// `Frame{a, TRY(f())}` or `h(std::string(x), TRY(f()))` leak on error.
// tools/check_try.py, run by the tests, refuses every other place.
#define ARCELA_CONCAT_(a, b) a##b
#define ARCELA_CONCAT(a, b) ARCELA_CONCAT_(a, b)
#define TRY(expr) ARCELA_TRY_(expr, ARCELA_CONCAT(try_result_, __COUNTER__))
#define ARCELA_TRY_(expr, name)                                       \
  ({                                                                  \
    auto&& name = (expr);                                             \
    if (!name) return std::unexpected(std::move(name).error());       \
    std::move(name).value();                                          \
  })
