#include "cmd/cli.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include <CLI/CLI.hpp>

#include "version.h"

namespace arcela::cmd {

namespace {

// The parser's view of every option: plain strings, turned into Arguments
// once parsing succeeded.
struct Raw {
  std::string host = kDefaultHost;
  std::string output_folder = ".";
  std::string input_folder = ".";
  unsigned verbose = 0;
  unsigned quiet = 0;
  make::MakeArgs make;
  std::string make_src;
  std::optional<std::string> make_base;
  send::SendArgs send;
  std::string send_announcement, send_key;
  key::KeyArgs key;
  decrypt::DecryptArgs decrypt;
  from_announcement::FromAnnouncementArgs from_announcement;
  std::string fingerprint_src;
  diff::DiffArgs diff;
  std::string diff_old, diff_new;
  std::vector<std::string> help_topic;
};

// -v and -q are counted wherever they stand, so every subcommand knows them.
void add_verbosity(CLI::App& app, Raw& raw) {
  app.add_flag_function("-v,--verbose", [&raw](std::int64_t n) { raw.verbose += static_cast<unsigned>(n); },
                        "Increase logging verbosity");
  app.add_flag_function("-q,--quiet", [&raw](std::int64_t n) { raw.quiet += static_cast<unsigned>(n); },
                        "Decrease logging verbosity");
}

struct Subcommand {
  const char* name;
  const char* description;
  std::function<void(CLI::App&, Raw&)> define;
  std::function<Command(Raw&)> make;
};

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> table = {
      {"make", "Genereer een versleuteld depotobject en aanmeldbericht",
       [](CLI::App& s, Raw& r) {
         s.add_option("NUMBER", r.make.number, "unieke identifier van het dossier (of registratienummer van het depot)")
             ->required();
         s.add_option("SRC_FOLDER", r.make_src,
                      "de bronmap die alle bestanden bevat die moeten worden opgenomen in het depotobject")
             ->required();
         s.add_option("BASE_NAME", r.make_base, "Naam van de uitvoerbestanden (zonder extensie)");
       },
       [](Raw& r) {
         r.make.src_folder = r.make_src;
         r.make.base_name = r.make_base;
         return Command{r.make};
       }},
      {"send", "Onderteken en verzend een aanmeldbericht",
       [](CLI::App& s, Raw& r) {
         s.add_option("ANNOUNCEMENT", r.send_announcement, "bestandsnaam van het aanmeldbericht")->required();
         s.add_option("KEY", r.send_key,
                      "private key om aanmeldbericht mee te ondertekenen (kan ook worden opgegeven via de "
                      "omgevingsvariabele ARCELA_KEY)")
             ->envname("ARCELA_KEY")
             ->required();
       },
       [](Raw& r) { return Command{send::SendArgs{r.send_announcement, r.send_key}}; }},
      {"key", "Ontsleutel een object-sleutel",
       [](CLI::App& s, Raw& r) {
         s.add_option("OBJ_KEY", r.key.obj_key, "de object-sleutel")->required();
         s.add_option("KEY_FILE", r.key.key_file, "private key file om het depotobject mee te ontsleutelen")
             ->required();
       },
       [](Raw& r) { return Command{r.key}; }},
      {"decrypt", "Ontsleutel een depotobject",
       [](CLI::App& s, Raw& r) {
         s.add_option("FILENAME", r.decrypt.filename, "bestandsnaam van het depotobject")->required();
         s.add_option("SESSION_KEY", r.decrypt.session_key, "eenmalige sleutel zoals ontvangen van de notaris")
             ->required();
       },
       [](Raw& r) { return Command{r.decrypt}; }},
      {"from-announcement", "Ontsleutel een depotobject obv van een aanmeldbericht",
       [](CLI::App& s, Raw& r) {
         s.add_option("ANNOUNCEMENT_FILE", r.from_announcement.announcement_file,
                      "bestandsnaam van het aanmeldbericht")
             ->required();
         s.add_option("KEY_FILE", r.from_announcement.key_file, "key file om het depotobject mee te ontsleutelen");
       },
       [](Raw& r) { return Command{r.from_announcement}; }},
      {"cert", "Genereer een certicaat met een private en public key", [](CLI::App&, Raw&) {},
       [](Raw&) { return Command{CertArgs{}}; }},
      {"fingerprint", "Genereer een fingerprint van een directory",
       [](CLI::App& s, Raw& r) {
         s.add_option("SRC_FOLDER", r.fingerprint_src, "directory waar de fingerprint van gemaakt moet worden")
             ->required();
       },
       [](Raw& r) { return Command{fingerprint::FingerprintArgs{r.fingerprint_src}}; }},
      {"diff", "vergelijk twee fingerprints",
       [](CLI::App& s, Raw& r) {
         s.add_option("OLD_FP", r.diff_old, "oude fingerprint")->required();
         s.add_option("NEW_FP", r.diff_new, "nieuwe fingerprint (optioneel een directory)")->required();
         s.add_flag("-j,--json", r.diff.json, "gebruik JSON voor het resultaat");
         s.add_option("--old-prefix", r.diff.old_prefix, "File names prefix for old file list")
             ->type_name("OLD_PREFIX");
         s.add_option("--new-prefix", r.diff.new_prefix, "File names prefix for new file list")
             ->type_name("NEW_PREFIX");
       },
       [](Raw& r) {
         r.diff.old_fp = r.diff_old;
         r.diff.new_fp = r.diff_new;
         return Command{r.diff};
       }},
      {"gui", "Open the GUI", [](CLI::App&, Raw&) {}, [](Raw&) { return Command{GuiArgs{}}; }},
  };
  return table;
}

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

  std::vector<CLI::App*> apps;
  for (const Subcommand& sub : subcommands()) {
    CLI::App* s = app.add_subcommand(sub.name, sub.description);
    sub.define(*s, raw);
    add_verbosity(*s, raw);
    apps.push_back(s);
  }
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
  for (std::size_t i = 0; i < apps.size(); ++i)
    if (apps[i]->parsed()) arguments.command = subcommands()[i].make(raw);
  return {std::move(arguments), 0};
}

}  // namespace arcela::cmd
