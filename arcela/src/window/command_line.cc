#include "window/command_line.h"

#include <string_view>

#include "base/text.h"

namespace arcela::window::command_line {

namespace {

bool is_plain(char c, Shell shell) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  std::string_view plain = shell == Shell::posix ? "_@%+:,./-" : "_@+:,./\\-";
  return plain.find(c) != std::string_view::npos;
}

bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

std::string posix_word(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The C runtime reads backslashes literally except before a quote, where
// 2n of them stand for n: only the run before the closing quote needs doubling.
std::string cmd_word(std::string_view word) {
  std::size_t run = 0;
  while (run < word.size() && word[word.size() - 1 - run] == '\\') ++run;
  return "\"" + std::string(word) + std::string(run, '\\') + "\"";
}

arcela_core::Result<std::string> quoted(std::string_view word, Shell shell) {
  bool plain = !word.empty();
  for (char c : word) {
    if (is_control(c)) return arcela_core::fail(arcela_core::quote(word) + " bevat een regeleinde of ander stuurteken");
    // A Windows path as it is, its backslashes not doubled.
    if (shell == Shell::cmd && c == '%')
      return arcela_core::fail("'" + std::string(word) + "' bevat %, dat cmd ook tussen aanhalingstekens vervangt");
    if (shell == Shell::cmd && c == '"')
      return arcela_core::fail("'" + std::string(word) + "' bevat \", dat cmd niet tussen aanhalingstekens kan zetten");
    plain = plain && is_plain(c, shell);
  }
  if (plain) return std::string(word);
  return shell == Shell::posix ? posix_word(word) : cmd_word(word);
}

}  // namespace

arcela_core::Result<std::string> join(const std::vector<std::string>& words, Shell shell) {
  std::string line;
  for (const std::string& word : words) {
    std::string text = TRY(quoted(word, shell));
    if (!line.empty()) line += ' ';
    line += text;
  }
  return line;
}

}  // namespace arcela::window::command_line
