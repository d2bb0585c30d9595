#include "cmd/cli.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>
#include <tuple>
#include <variant>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/text.h"
#include "cmd/command.h"
#include "cmd/row.h"
#include "system/path.h"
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

// Closes the program's help: what the help lines do not show.
constexpr const char* kHelpFooter =
    "Environment:\n"
    "  ARCELA_HOST    base URL of the platform, unless one is given before the subcommand\n"
    "  ARCELA_KEY     private key file of send, unless one is given\n"
    "  SSL_CERT_FILE  trusted certificates (PEM) for the platform's HTTPS certificate\n"
    "\n"
    "The manual: man arcela";

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// `message` about a word where a subcommand belongs, followed by the
// nearest subcommand when one is near enough to be the word meant (a third
// of the letters or fewer differ), else by all of them.
ParseOutcome unknown_subcommand(std::string message, const std::string& word, const std::vector<std::string>& names) {
  if (names.empty() || word.size() > 64) return usage_error(message);  // no table for a word that long
  const std::string* nearest = nullptr;
  std::size_t best = SIZE_MAX;
  for (const std::string& name : names) {
    std::size_t d = edit_distance(word, name);
    if (d < best) best = d, nearest = &name;
  }
  if (nearest && best * 3 <= std::max(word.size(), nearest->size())) return usage_error(message + "\nDid you mean '" + *nearest + "'?");
  std::string all;
  for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
  return usage_error(message + "\nThe subcommands are: " + all);
}

// A URL with a scheme: letters, digits, "+", "-" or "." after a first
// letter, then "://".
bool is_url(std::string_view word) {
  std::size_t colon = word.find("://");
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  for (char c : word.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// The word that stands where the subcommand belongs but is none: the first
// word that is no option, or else, when that one is a URL (the HOST), the
// next. Nothing when the arguments hold an option the parser must judge
// first (help, version, an unknown option) before such a word.
std::optional<std::string> misplaced_word(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  bool host = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--output-folder" || arg == "--input-folder") {
      ++i;
    } else if (arg.starts_with("--output-folder=") || arg.starts_with("--input-folder=") || arg == "--verbose" ||
               arg == "--quiet") {
    } else if (arg.size() > 1 && arg[0] == '-') {
      if (arg.find_first_not_of("vq", 1) != std::string::npos) return std::nullopt;
    } else if (std::find(names.begin(), names.end(), arg) != names.end()) {
      return std::nullopt;
    } else if (!host && is_url(arcela_core::trim_white_space(arg))) {
      // A blank around it is refused later, with the URL it was meant to be.
      host = true;
    } else {
      // Help or version later on still wins, as it does over every other mistake.
      for (std::size_t j = i + 1; j < args.size(); ++j)
        if (args[j] == "-h" || args[j] == "--help" || args[j] == "-V" || args[j] == "--version") return std::nullopt;
      return arg;
    }
  }
  return std::nullopt;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& argv) {
  Raw raw;
  CLI::App app{kDescription, "arcela"};
  // On Windows the parser would take "/x" for an option by default; an
  // argument that starts with "/" is a path. The subcommands inherit it.
  app.allow_windows_style_options(false);
  app.formatter(std::make_shared<Formatter>());
  app.set_version_flag("-V,--version", std::string("arcela ") + kVersion);
  app.require_subcommand(0, 1);
  // ARCELA_HOST is read below, so that its errors can say where the value came from.
  CLI::Option* host =
      app.add_option("HOST", raw.host, "URL waar depotgegevens vandaan gehaald moeten worden")->group("");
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
  app.footer(kHelpFooter);  // set after the subcommands, which would inherit it

  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  // Without this a mistyped subcommand would become the HOST.
  if (auto word = misplaced_word(args, names))
    return unknown_subcommand("'" + *word + "' is neither a subcommand nor a URL (HOST)", *word, names);

  std::reverse(args.begin(), args.end());  // CLI11 takes its arguments in reverse
  try {
    app.parse(args);
  } catch (const CLI::ExtrasError&) {
    // CLI11 would list them last first.
    std::vector<std::string> extras = app.remaining(true);
    std::string message = extras.size() > 1 ? "The following arguments were not expected:"
                                            : "The following argument was not expected:";
    for (const std::string& extra : extras) message += " " + extra;
    // The folder options are the program's, not a subcommand's.
    std::vector<CLI::App*> given = app.get_subcommands();
    std::string command = given.empty() ? "COMMAND" : given.front()->get_name();
    for (const std::string& extra : extras) {
      for (std::string global : {"--output-folder", "--input-folder"}) {
        if (extra != global && !extra.starts_with(global + "=")) continue;
        std::string value = global == "--output-folder" ? "OUTPUT_FOLDER" : "INPUT_FOLDER";
        message +=
            fmt::format("\n{0} is a global option: it belongs before the subcommand, as in 'arcela {0} {1} {2} ...'",
                        global, value, command);
      }
    }
    return usage_error(message);
  } catch (const CLI::ParseError& e) {
    return {std::nullopt, app.exit(e) == 0 ? 0 : 2};
  }

  if (raw.verbose > 0 && raw.quiet > 0) return usage_error("--quiet excludes --verbose");

  // "help SUB" is "SUB --help", and "help" alone "--help": the same text,
  // by the same way.
  if (help->parsed()) {
    CLI::App* topic = &app;
    for (const std::string& name : raw.help_topic) {
      try {
        topic = topic->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
        std::vector<std::string> choices;
        for (const CLI::App* sub : topic->get_subcommands({})) choices.push_back(sub->get_name());
        return unknown_subcommand("'" + name + "' is not a subcommand", name, choices);
      }
    }
    std::vector<std::string> asked = {argv.empty() ? "arcela" : argv[0]};
    asked.insert(asked.end(), raw.help_topic.begin(), raw.help_topic.end());
    asked.push_back("--help");
    return parse_command_line(asked);
  }

  Arguments arguments;
  arguments.host = raw.host;
  if (const char* from_environment = std::getenv("ARCELA_HOST");
      host->count() == 0 && from_environment != nullptr && *from_environment != '\0') {
    arguments.host = from_environment;
    arguments.host_origin = "ARCELA_HOST";
  }
  // The command line is UTF-8 text; on Windows a path holds UTF-16.
  arguments.output_folder = arcela_core::system::native_path(raw.output_folder);
  arguments.input_folder = arcela_core::system::native_path(raw.input_folder);
  arguments.verbosity.verbose = static_cast<std::uint8_t>(std::min(raw.verbose, 255u));
  arguments.verbosity.quiet = static_cast<std::uint8_t>(std::min(raw.quiet, 255u));
  arguments.threads = thread_setting();
  arguments.command = subcommands.given();
  return {std::move(arguments), 0};
}

}  // namespace arcela::cmd
