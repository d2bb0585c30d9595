#include "base/error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "system/error.h"

namespace arcela_core {

Error Error::from_errno(int code) {
  return Error(fmt::format("{} (os error {})", system::error_text(code), code));
}

// Reads errno at the moment of the call, so nothing that may overwrite it can come between the
// failed step and this.
std::unexpected<Error> fail_errno() { return std::unexpected(Error::from_errno(errno)); }

Error Error::wrap(std::string message) const {
  std::vector<std::string> causes;
  causes.reserve(causes_.size() + 1);
  causes.push_back(message_);
  causes.insert(causes.end(), causes_.begin(), causes_.end());
  return Error(std::move(message), std::move(causes));
}

Error Error::about(std::string_view subject) const {
  // The subject stands in one line. A name in it may come from outside (an
  // announcement, a folder): a line feed there would print a line of its
  // own, so it is written as the printed lines write it.
  std::string line;
  line.reserve(subject.size());
  for (char c : subject) {
    if (c == '\n') line += "\\u000a";
    else line += c;
  }
  return Error(fmt::format("{}: {}", line, message_), causes_);
}

namespace {

// Writes `text` after `first_prefix`; its further lines are indented by `indent` blanks.
void append_cause(std::string& out, const std::string& first_prefix, std::size_t indent,
                  const std::string& text) {
  out += first_prefix;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) {
    out += '\n';
    append_cause(out, "    ", 4, causes_[0]);
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    out += '\n';
    // The number fills five columns and ": " two more, so further lines of a cause are indented by
    // 7 to stand under its text.
    append_cause(out, fmt::format("{:>5}: ", i), 7, causes_[i]);
  }
  return out;
}

}  // namespace arcela_core
