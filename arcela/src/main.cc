// The process entry: parse, run one command, print its result or its error.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/arguments.h"
#include "cmd/cli.h"
#include "console.h"

int main(int argc, char** argv) {
  // On a pipe or a file (a CI log, tee) standard output would otherwise be
  // written in one piece at exit; each line goes out as it is printed, as on
  // a console. The vault's progress line has no newline and flushes itself.
  arcela::open_console();
  std::vector<std::string> args(argv, argv + argc);
  arcela::cmd::set_process_arguments(args);
  auto outcome = arcela::cmd::parse_command_line(args);
  if (!outcome.arguments) return outcome.exit_code;
  auto result = outcome.arguments->run();
  if (!result) {
    std::fflush(stdout);
    fmt::print(stderr, "Error: {}\n", result.error().report());
    return 1;
  }
  fmt::print("{}\n", *result);
  // A result that never reached its reader is no success.
  std::fflush(stdout);
  if (int error = arcela::console_error(); error != 0) {
    fmt::print(stderr, "Error: {}\n", arcela_core::Error::from_errno(error).wrap("failed printing to stdout").report());
    return 1;
  }
  return 0;
}
