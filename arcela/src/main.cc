// The process entry: parse, run one command, print its result or its error.
// Both may carry texts from outside (the platform's replies, fields of an
// announcement, names from a file list), so control characters in them are
// printed escaped.
#include "main.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/arguments.h"
#include "cmd/cli.h"
#include "cmd/command.h"
#include "console.h"
#include "interrupt.h"
#include "base/progress.h"
#include "base/text.h"

namespace {

using arcela::ArgumentSource;

int run(const ArgumentSource& arguments) {
  std::vector<std::string> args = arguments();
  arcela::cmd::set_process_arguments(args);
  auto outcome = arcela::cmd::parse_command_line(args);
  if (!outcome.arguments) {
    // Help and version are what such a run is for (the parser prints them
    // through std::cout): text that never reached its reader is no success.
    errno = 0;
    if (outcome.exit_code == 0 && !std::cout.flush()) {
      arcela_core::Error error("failed printing to stdout");
      if (errno != 0) error = arcela_core::Error::from_errno(errno).wrap("failed printing to stdout");
      fmt::print(stderr, "Error: {}\n", error.report());
      return 1;
    }
    return outcome.exit_code;
  }
  const auto& command = outcome.arguments->command;
  arcela::stop_cleanly_on_signals(command ? command->name() : "gui");
  auto result = outcome.arguments->reply();
  if (!result) {
    std::fflush(stdout);
    // A counter's line may still be open ("3 of 8MB"): the error starts on
    // a line of its own, on a terminal as in a log.
    arcela_core::progress::end_open_line();
    fmt::print(stderr, "Error: {}\n", arcela_core::escape_controls(result.error().report()));
    return 1;
  }
  fmt::print("{}\n", arcela_core::escape_controls(result->text));
  // A result that never reached its reader is no success.
  std::fflush(stdout);
  if (int error = arcela::console_error(); error != 0) {
    fmt::print(stderr, "Error: {}\n", arcela_core::Error::from_errno(error).wrap("failed printing to stdout").report());
    return 1;
  }
  return result->exit_code;
}

}  // namespace

namespace arcela {

// Out of memory anywhere (parsing, the banner, printing) is reported, never
// an abort; the handlers' own failures of this kind come back as errors.
int run_process(const ArgumentSource& arguments) {
  // On a pipe or a file (a CI log, tee) standard output would otherwise be
  // written in one piece at exit; each line goes out as it is printed, as on
  // a console. The vault's progress line has no newline and flushes itself.
  arcela::open_console();
  try {
    return run(arguments);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    arcela_core::progress::end_open_line();
    std::fputs("Error: out of memory\n", stderr);
    return 1;
  }
}

}  // namespace arcela
