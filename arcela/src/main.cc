// The process entry: parse, run one command, print its result or its error.
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cmd/arguments.h"
#include "cmd/cli.h"

namespace {

int printing_failed(int code) {
  fmt::print(stderr, "Error: {}\n", arcela_core::Error::from_errno(code).wrap("failed printing to stdout").report());
  return 1;
}

int run(const std::vector<std::string>& args) {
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return printing_failed(errno);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // On a pipe or a file (a CI log, tee) standard output would otherwise be
  // written in one piece at exit; each line goes out as it is printed, as on
  // a console. The vault's progress line has no newline and flushes itself.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  try {
    return run(std::vector<std::string>(argv, argv + argc));
  } catch (const std::system_error& e) {
    // {fmt} reports a line that could not be written to standard output (a
    // full disk, a closed descriptor) by throwing, from wherever it was
    // printed; it ends the run like any other failed command.
    if (!std::ferror(stdout)) throw;
    return printing_failed(e.code().value());
  }
}
