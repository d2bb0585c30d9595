// The process entry: parse, run one command, print its result or its error.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/cli.h"
#include "cmd/mod.h"

int main(int argc, char** argv) {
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
  return std::fflush(stdout) == 0 ? 0 : 1;
}
