// The command line: global arguments, the nine subcommands and their options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/arguments.h"

namespace arcela::cmd {

/// What parsing gave: the arguments to run, or the exit code of a run that
/// already ended (help and version: 0, after printing to standard output;
/// usage errors: 2, after printing to standard error).
struct ParseOutcome {
  std::optional<Arguments> arguments;
  int exit_code = 0;
};

/// Parses `argv` (program name first).
ParseOutcome parse_command_line(const std::vector<std::string>& argv);

}  // namespace arcela::cmd
