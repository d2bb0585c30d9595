// The process entry: parse, run one command, print its result or its error.
// Both may carry texts from outside (the platform's replies, fields of an
// announcement, names from a file list), so control characters in them are
// printed escaped.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/arguments.h"
#include "cmd/cli.h"
#include "text.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  arcela::cmd::set_process_arguments(args);
  auto outcome = arcela::cmd::parse_command_line(args);
  if (!outcome.arguments) return outcome.exit_code;
  auto result = outcome.arguments->run();
  if (!result) {
    std::fflush(stdout);
    fmt::print(stderr, "Error: {}\n", arcela_core::escape_controls(result.error().report()));
    return 1;
  }
  fmt::print("{}\n", arcela_core::escape_controls(*result));
  // A result that never reached its reader is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fmt::print(stderr, "Error: {}\n", arcela_core::Error::from_errno(errno).wrap("failed printing to stdout").report());
    return 1;
  }
  return 0;
}
