#include "cmd/cli.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <tuple>
#include <variant>

#include <CLI/CLI.hpp>

#include "cmd/command.h"
#include "cmd/row.h"
#include "version.h"

namespace arcela::cmd {

namespace {

// The parser's view of the global options, turned into Arguments once
// parsing succeeded.
struct Raw {
  std::string host = kDefaultHost;
  std::string output_folder = ".";
  std::string input_folder = ".";
  unsigned verbose = 0;
  unsigned quiet = 0;
  std::vector<std::string> help_topic;
};

// -v and -q are counted wherever they stand, so every subcommand knows them.
void add_verbosity(CLI::App& app, Raw& raw) {
  app.add_flag_function("-v,--verbose", [&raw](std::int64_t n) { raw.verbose += static_cast<unsigned>(n); },
                        "Increase logging verbosity");
  app.add_flag_function("-q,--quiet", [&raw](std::int64_t n) { raw.quiet += static_cast<unsigned>(n); },
                        "Decrease logging verbosity");
}

// One subcommand of the table: its parser and the arguments its options fill.
template <class A>
struct Parsed {
  A value;
  CLI::App* app = nullptr;
};

template <class>
struct Subcommands;

// Every alternative of Command, registered in the order of the union.
template <class... As>
struct Subcommands<std::variant<As...>> {
  std::tuple<Parsed<As>...> parsed;

  void add(CLI::App& app, Raw& raw) {
    std::apply([&](Parsed<As>&... each) { (add_one(app, raw, each), ...); }, parsed);
  }

  /// The subcommand that was given, if any.
  std::shared_ptr<const Command> given() const {
    std::shared_ptr<const Command> command;
    std::apply(
        [&](const Parsed<As>&... each) {
          ((each.app->parsed() ? void(command = std::make_shared<const Command>(Command{each.value})) : void()), ...);
        },
        parsed);
    return command;
  }

 private:
  template <class A>
  static void add_one(CLI::App& app, Raw& raw, Parsed<A>& each) {
    each.app = app.add_subcommand(A::row.name, A::row.description);
    Options options(*each.app);
    A::row.options(options, each.value);
    add_verbosity(*each.app, raw);
  }
};

// HOST is hidden, but CLI11 still shows an empty "[]" for it in the usage line.
class Formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    for (std::size_t pos; (pos = usage.find(" []")) != std::string::npos;) usage.erase(pos, 3);
    return usage;
  }
};

ParseOutcome usage_error(const std::string& message) {
  std::cerr << message << "\nRun with --help for more information.\n";
  return {std::nullopt, 2};
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& argv) {
  Raw raw;
  CLI::App app{kDescription, "arcela"};
  app.formatter(std::make_shared<Formatter>());
  app.set_version_flag("-V,--version", std::string("arcela ") + kVersion);
  app.require_subcommand(0, 1);
  app.add_option("HOST", raw.host, "URL waar depotgegevens vandaan gehaald moeten worden")
      ->envname("ARCELA_HOST")
      ->group("");
  app.add_option("--output-folder", raw.output_folder,
                 "folder waar de bestanden worden opgeslagen (mainly for testing)")
      ->type_name("OUTPUT_FOLDER")
      ->group("");
  app.add_option("--input-folder", raw.input_folder,
                 "folder waar de bestanden worden gelezen (mainly for testing)")
      ->type_name("INPUT_FOLDER")
      ->group("");
  add_verbosity(app, raw);

  Subcommands<Command::Variant> subcommands;
  subcommands.add(app, raw);
  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("COMMAND", raw.help_topic, "Print help for the subcommand(s)");
  add_verbosity(*help, raw);

  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  std::reverse(args.begin(), args.end());  // CLI11 takes its arguments in reverse
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return {std::nullopt, app.exit(e) == 0 ? 0 : 2};
  }

  if (raw.verbose > 0 && raw.quiet > 0) return usage_error("--quiet excludes --verbose");

  if (help->parsed()) {
    CLI::App* topic = &app;
    for (const std::string& name : raw.help_topic) {
      try {
        topic = topic->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
        return usage_error("unrecognized subcommand '" + name + "'");
      }
    }
    std::cout << topic->help();
    return {std::nullopt, 0};
  }

  Arguments arguments;
  arguments.host = raw.host;
  arguments.output_folder = raw.output_folder;
  arguments.input_folder = raw.input_folder;
  arguments.verbosity.verbose = static_cast<std::uint8_t>(std::min(raw.verbose, 255u));
  arguments.verbosity.quiet = static_cast<std::uint8_t>(std::min(raw.quiet, 255u));
  arguments.command = subcommands.given();
  return {std::move(arguments), 0};
}

}  // namespace arcela::cmd
