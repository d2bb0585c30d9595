// What a command file declares about itself: its row in the table of
// subcommands, with the name, the description, the options and the handler
// that turns the command's result into the one text a run prints.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cmd/arguments.h"

namespace CLI {
class App;
}

namespace arcela::cmd {

/// The options of one subcommand, bound to the fields of its arguments. A
/// thin face of the parser, so that a command file does not compile the
/// parser's large header. Positional values are taken in the order added.
class Options {
 public:
  explicit Options(CLI::App& app) : app_(app) {}

  /// A positional value that must be given.
  Options& required(const char* name, std::string& into, const char* help);
  Options& required(const char* name, std::filesystem::path& into, const char* help);
  /// A positional value that must be given, or else come from the
  /// environment variable `env`.
  Options& required(const char* name, std::filesystem::path& into, const char* help, const char* env);
  /// A positional value that may be left out.
  Options& optional(const char* name, std::optional<std::string>& into, const char* help);
  /// A flag such as "-j,--json".
  Options& flag(const char* names, bool& into, const char* help);
  /// An option with a value, such as "--old-prefix OLD_PREFIX".
  Options& option(const char* names, std::string& into, const char* value_name, const char* help);

 private:
  CLI::App& app_;
};

/// One subcommand. `A` is its arguments type, one alternative of `Command`;
/// each declares `static const Row<A> row` and defines it in its own file.
template <class A>
struct Row {
  const char* name;
  const char* description;
  /// Binds the subcommand's options to the fields of `A`.
  void (*options)(Options& options, A& into);
  /// Runs the command; returns the text the program prints at the end. A
  /// handler's error is returned unchanged.
  Result<std::string> (*run)(const A& command, const Arguments& args);
  /// Instead of `run`, for a command whose exit code says something of its
  /// result: the text and the exit code.
  Result<Reply> (*reply)(const A& command, const Arguments& args) = nullptr;
};

}  // namespace arcela::cmd
