// window::command_line: a command line as text for the shell it will be
// pasted into, each word quoted where that shell needs it. The licensor tab
// shows the make and send lines for copying; a folder with a space or a
// quote in its name must still reach the program as one word.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace arcela::window::command_line {

enum class Shell {
  /// sh, bash, zsh: a word with anything but [A-Za-z0-9_@%+:,./-] goes in
  /// single quotes, a ' inside as '\''.
  posix,
  /// cmd.exe, for a program that splits its command line by the C runtime's
  /// rules: a word with anything but [A-Za-z0-9_@+:,./\-] goes in double
  /// quotes, the backslashes before the closing quote doubled. Inside quotes
  /// cmd still replaces %NAME% and a " ends the quotes, so a word with % or
  /// " cannot be written for cmd; a Windows file name holds no ".
  cmd,
};

/// The shell this build's window writes for: cmd on Windows, POSIX elsewhere.
#ifdef _WIN32
inline constexpr Shell kNative = Shell::cmd;
#else
inline constexpr Shell kNative = Shell::posix;
#endif

/// `words` joined by spaces, each quoted for `shell` where needed (an empty
/// word as '' or ""). Errors name the word W: "Q bevat een regeleinde of
/// ander stuurteken" (both shells: a pasted line break runs the line; Q is
/// W in the quoted form of error texts, base/text.h quote), and for cmd
/// "'W' bevat %, dat cmd ook tussen aanhalingstekens vervangt" or "'W' bevat
/// \", dat cmd niet tussen aanhalingstekens kan zetten".
arcela_core::Result<std::string> join(const std::vector<std::string>& words, Shell shell);

}  // namespace arcela::window::command_line
