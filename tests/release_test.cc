// What a user installs: the man page and the bash completion cover exactly
// the commands and options that the parser knows (read from the program's own
// help output, so the three cannot drift apart), and the install and the
// Debian package put program, man page and completion where the system looks.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_arcela;
using testing_support::run_program;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

// The global arguments that the help output hides.
const std::vector<std::string> kHidden = {"HOST", "--input-folder", "--output-folder"};

// Both paths point into the source tree; the install and package tests compare what they deliver
// byte for byte with these two files.
fs::path man_page() { return testing_support::source_dir() / "packaging/arcela.1"; }
fs::path completion() { return testing_support::source_dir() / "packaging/arcela.bash-completion"; }

// The newline is dropped and a final one adds no extra entry: "a\n\nb\n" gives "a", "" and "b",
// and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Cuts blanks alone, not tabs or newlines, so a text that ends in "\n" keeps it. A string of
// nothing but blanks becomes empty.
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Runs of white space become one blank, so that line breaks of the rendered
// page do not matter.
std::string squeeze(const std::string& s) {
  // Leading white space goes entirely, because `out` is still empty then, while a run at the end
  // leaves one blank: "\n  a \n b " becomes "a b ".
  std::string out;
  for (char c : s) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// One line of a CLI11 help listing: "  -j,--json   text" or
// "  NUMBER TEXT REQUIRED   text", the text possibly on the next lines.
struct Entry {
  // The spellings in the order of the listing: "-j,--json" gives "-j" and "--json". For a
  // subcommand the first one is the word that the tests pass to `help`.
  std::vector<std::string> names;
  // Continuation lines are joined with one blank, the same form that squeeze() gives the man page,
  // so the text can be searched for there as it is.
  std::string description;
};

struct Help {
  std::string description;
  std::vector<Entry> positionals, options, subcommands, environment;
};

// Walks the lines with `section` pointing at the list that the last heading opened. Headings are
// tested before the general case of an unindented line, which would otherwise close the section,
// and three blanks are tested before two, since a continuation line also starts with two. A
// continuation line needs an entry before it in its section.
Help parse_help(const std::string& out) {
  Help help;
  std::vector<Entry>* section = nullptr;
  std::vector<std::string> lines = lines_of(out);
  // The first line is also seen by the loop below, where it is unindented and no heading, so it
  // leaves `section` null.
  if (!lines.empty()) help.description = lines[0];
  for (const std::string& line : lines) {
    if (line == "Positionals:") section = &help.positionals;
    else if (line == "Options:") section = &help.options;
    else if (line == "Subcommands:") section = &help.subcommands;
    else if (line == "Environment:") section = &help.environment;
    else if (!line.empty() && line[0] != ' ') section = nullptr;  // any other closing text
    else if (!section || line.empty()) continue;
    else if (line.starts_with("   ")) section->back().description = trim(section->back().description + " " + trim(line));
    else if (line.starts_with("  ")) {
      // With the indent removed, the names run up to the first blank: "-j,--json   text" gives
      // "-j,--json".
      std::string rest = line.substr(2);
      std::string flag_list = rest.substr(0, rest.find(' '));
      Entry entry;
      // Splits at commas. For "-j,--json", nine characters long, b=0 and e=2 give "-j", b=3 and
      // e=9 give "--json", and b=10 ends the loop. Without the min(), a missing comma would give
      // npos, and e + 1 would wrap to 0 and start over.
      for (std::size_t b = 0; b <= flag_list.size();) {
        std::size_t e = std::min(flag_list.find(',', b), flag_list.size());
        entry.names.push_back(flag_list.substr(b, e - b));
        b = e + 1;
      }
      // Two blanks mark the start of the text; the single blanks in "NUMBER TEXT REQUIRED" belong
      // to the argument's type. With no such gap the description stays empty until a continuation
      // line fills it.
      if (std::size_t gap = rest.find("  "); gap != std::string::npos) entry.description = trim(rest.substr(gap));
      section->push_back(entry);
    }
  }
  return help;
}

// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value; after a failed run the output is still parsed.
Help help_of(const std::vector<std::string>& args) {
  auto r = run_arcela(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return parse_help(r.out);
}

// Flattens short and long spellings into one set, so comparisons ignore the order and the grouping
// of the listing.
std::set<std::string> names(const std::vector<Entry>& entries) {
  std::set<std::string> all;
  for (const Entry& e : entries) all.insert(e.names.begin(), e.names.end());
  return all;
}

// The parser's view: the top level and every subcommand, from `--help` and
// `help <sub>`.
struct Parser {
  Help top;
  // Keyed by the first name of the subcommand as the top-level listing gives it.
  std::map<std::string, Help> sub;
};

// The static local runs the program once for the top level and once for each subcommand, at the
// first call; later callers in the same process share the result. A failed run is reported in the
// test that happened to call first.
const Parser& parser() {
  static const Parser parsed = [] {
    Parser p;
    p.top = help_of({"--help"});
    // The top level must be parsed before this loop, which takes the subcommands to ask about from
    // it.
    for (const Entry& s : p.top.subcommands) p.sub[s.names.at(0)] = help_of({"help", s.names.at(0)});
    return p;
  }();
  return parsed;
}

// The man page as a reader sees it: plain text without hyphenation, split
// into its sections and the subsections under COMMANDS.
struct Page {
  // Kept with its line breaks; option_words() accepts a newline as the start of a word.
  std::string text;
  // Lines before the first heading are stored under the empty name. The COMMANDS text here lacks
  // the subsection headings, which go to `commands` alone.
  std::map<std::string, std::string> sections;  // .SH name -> squeezed text
  std::map<std::string, std::string> commands;  // first word of .SS -> squeezed text
};

// Renders once per process and then reads the structure back from the indentation: column 0 for a
// section, three blanks for a subsection, anything else for body text.
const Page& page() {
  static const Page rendered = [] {
    Page p;
    // HY=0 turns hyphenation off, so no option or description is split by a hyphen at a line end.
    // The -P options tell the terminal driver to leave out colour escapes and overstriking, which
    // would put control characters between the letters.
    auto r = run_program("groff", {"-man", "-rHY=0", "-Tascii", "-P-c", "-P-b", "-P-u", "-P-o", man_page().string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    p.text = r.out;
    std::string section, command;
    for (const std::string& line : lines_of(r.out)) {
      // The running header of the page starts in the first column too; the title ARCELA(1) tells
      // it apart from a section heading.
      if (!line.empty() && line[0] != ' ' && line.find("ARCELA(1)") == std::string::npos) {
        section = trim(line);
        // Without this the text of the next section would be added to the last command.
        command.clear();
        continue;
      }
      // Exactly three blanks make a subsection heading; a deeper indent has a blank at line[3] and
      // is body text. The size test keeps that index in range.
      if (section == "COMMANDS" && line.size() > 3 && line.starts_with("   ") && line[3] != ' ') {
        std::string heading = trim(line);
        // The first word is the key, so a heading that goes on with arguments is still filed under
        // its command; the whole heading is kept in the text, where those arguments can be found.
        command = heading.substr(0, heading.find(' '));
        p.commands[command] += heading + "\n";
        continue;
      }
      p.sections[section] += line + "\n";
      if (!command.empty()) p.commands[command] += line + "\n";
    }
    // Squeezing waits until all lines are collected, so that a sentence broken over two lines
    // becomes one searchable string.
    for (auto& [_, t] : p.sections) t = squeeze(t);
    for (auto& [_, t] : p.commands) t = squeeze(t);
    return p;
  }();
  return rendered;
}

// The dash and the underscore count as part of a word, so HOST is not found inside ARCELA_HOST.
// The cast is needed because isalnum() is undefined for negative char values.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// `word` stands in `text` on its own, not as part of a longer name.
bool has_word(const std::string& text, const std::string& word) {
  // A rejected hit moves the search on by one character. In "--old-prefix x --old" the hit for
  // "--old" at 0 is followed by "-" and refused, and the one at 15 is accepted.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    std::size_t end = at + word.size();
    if ((at == 0 || !is_word_char(text[at - 1])) && (end == text.size() || !is_word_char(text[end]))) return true;
  }
  return false;
}

// Every "-x" or "--name" in `text` that starts a word.
std::set<std::string> option_words(const std::string& text) {
  std::set<std::string> found;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A dash inside a word, as in "re-run", follows a letter and is passed over.
    if (text[i] != '-' || (i > 0 && !std::strchr(" \t\n[|(,", text[i - 1]))) continue;
    // `end` starts at the first letter of the name: one past a single dash, two past a double one.
    std::size_t end = i + (i + 1 < text.size() && text[i + 1] == '-' ? 2 : 1);
    // A lone dash, a bare "--" and a negative number such as "-1" are no options.
    if (end >= text.size() || !std::isalpha(static_cast<unsigned char>(text[end]))) continue;
    while (end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    found.insert(text.substr(i, end - i));
    // The loop's ++i then skips the character that ended the name. In "-h,-v" that is the comma at
    // 2, and the dash at 3 still sees it as its predecessor.
    i = end;
  }
  return found;
}

// Options that every subcommand shows (-h, -v, -q): documented once, under
// GLOBAL OPTIONS.
bool is_common(const std::string& name) {
  // One subcommand without the name is enough to make it specific. With no subcommands at all the
  // answer would be true, a case that the lower bound in ParserHelpIsReadable reports.
  for (const auto& [_, help] : parser().sub)
    if (!names(help.options).contains(name)) return false;
  return true;
}

TEST(Release, ParserHelpIsReadable) {
  // The drift checks below mean nothing if the parse found nothing.
  const Parser& p = parser();
  EXPECT_EQ(p.top.description, "Tool voor het Online Platform van Merovia");
  // A lower bound, so that a new command does not break this test.
  EXPECT_GE(p.sub.size(), 10u);
  ASSERT_TRUE(p.sub.contains("diff"));
  EXPECT_TRUE(names(p.sub.at("diff").options).contains("--old-prefix"));
  EXPECT_TRUE(names(p.sub.at("make").positionals).contains("SRC_FOLDER"));
  for (const auto& [name, help] : p.sub)
    for (const Entry& e : help.positionals) EXPECT_FALSE(e.description.empty()) << name << " " << e.names[0];
}

TEST(Release, ManPageRendersWithoutWarnings) {
  // -ww turns on all warnings and -z suppresses the rendered page. Groff can warn and still exit
  // with 0, so its error output has to be compared as well.
  auto groff = run_program("groff", {"-man", "-Tutf8", "-ww", "-z", man_page().string()});
  EXPECT_EQ(groff.exit_code, 0);
  EXPECT_EQ(groff.err, "");
  // mandoc reads the page with its own parser and reports its findings on standard output, hence
  // the check of both streams.
  auto mandoc = run_program("mandoc", {"-Tlint", "-W", "warning", man_page().string()});
  EXPECT_EQ(mandoc.exit_code, 0) << mandoc.out << mandoc.err;
  EXPECT_EQ(mandoc.out + mandoc.err, "");
}

TEST(Release, ManPageDocumentsEveryCommandAndOption) {
  const Parser& p = parser();
  const Page& m = page();
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "GLOBAL OPTIONS", "COMMANDS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS", "SECURITY"})
    EXPECT_TRUE(m.sections.contains(section)) << section;
  // The loop above does not stop the test, so a missing section makes at() throw here, which the
  // test framework reports as a failure.
  const std::string& global = m.sections.at("GLOBAL OPTIONS");

  std::set<std::string> documented;
  for (const auto& [name, _] : m.commands) documented.insert(name);
  std::set<std::string> known;
  for (const auto& [name, _] : p.sub) known.insert(name);
  // Comparing whole sets catches both directions: a command without documentation and a documented
  // command that is gone.
  EXPECT_EQ(documented, known) << "the COMMANDS of the man page and the parser's subcommands differ";

  for (const Entry& option : p.top.options) {
    for (const std::string& n : option.names) EXPECT_TRUE(has_word(global, n)) << n;
    // The description must appear word for word; a page that paraphrases the help text fails.
    EXPECT_NE(global.find(option.description), std::string::npos) << option.description;
  }
  for (const std::string& n : kHidden) EXPECT_TRUE(has_word(global, n)) << n;

  for (const Entry& s : p.top.subcommands) {
    const std::string& name = s.names[0];
    // The set comparison above has already reported this command; skipping it lets the others
    // still be checked instead of throwing at at().
    if (!m.commands.contains(name)) continue;
    const std::string& text = m.commands.at(name);
    EXPECT_NE(text.find(s.description), std::string::npos) << name << ": " << s.description;
    const Help& help = p.sub.at(name);
    for (const Entry& arg : help.positionals) {
      EXPECT_TRUE(has_word(text, arg.names[0])) << name << " " << arg.names[0];
      EXPECT_NE(text.find(arg.description), std::string::npos) << name << ": " << arg.description;
    }
    for (const Entry& option : help.options) {
      // The first spelling decides where the whole option is looked for, so the short and the long
      // form must both be in the same place.
      const std::string& where = is_common(option.names[0]) ? global : text;
      for (const std::string& n : option.names) EXPECT_TRUE(has_word(where, n)) << name << " " << n;
      EXPECT_NE(where.find(option.description), std::string::npos) << name << ": " << option.description;
    }
  }
}

TEST(Release, HelpNamesTheEnvironmentAndTheManPageDocumentsIt) {
  std::set<std::string> variables = names(parser().top.environment);
  // An exact set: a new variable in the help has to be added here as well as to the man page.
  EXPECT_EQ(variables, (std::set<std::string>{"ARCELA_HOST", "ARCELA_KEY", "SSL_CERT_FILE"}));
  for (const std::string& variable : variables)
    EXPECT_TRUE(has_word(page().sections.at("ENVIRONMENT"), variable)) << variable;
}

TEST(Release, ManPageNamesNoOptionTheParserLacks) {
  std::set<std::string> known = names(parser().top.options);
  for (const auto& [_, help] : parser().sub) known.merge(names(help.options));
  // begin() + 1 skips HOST, which is an argument and not an option word. HOST must therefore stay
  // first in kHidden; the completion test relies on the same order.
  known.insert(kHidden.begin() + 1, kHidden.end());
  std::set<std::string> in_page = option_words(page().text);
  // Proves that option_words() found something; an empty set would pass the loop below unnoticed.
  EXPECT_TRUE(in_page.contains("--old-prefix"));
  for (const std::string& option : in_page)
    EXPECT_TRUE(known.contains(option)) << option << " is in the man page but not in the parser";
}

TEST(Release, HiddenGlobalArgumentsExistButStayOutOfTheHelp) {
  auto r = run_arcela({"http://127.0.0.1/", "--input-folder", ".", "--output-folder", ".", "help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& n : kHidden) EXPECT_FALSE(names(parser().top.options).contains(n)) << n;
  // The counterpart of the accepted call above: an option the parser does not know ends with 2, so
  // the earlier 0 shows that the hidden names are really known.
  EXPECT_EQ(run_arcela({"--no-such-folder", ".", "help"}).exit_code, 2);
}

// Runs the completion function for the words of a command line whose last
// word is being completed; returns what it offers.
std::set<std::string> complete(const std::vector<std::string>& words, const fs::path& cwd = fs::current_path()) {
  // With `bash -c`, $0 is the completion file and the remaining arguments are the words.
  // COMP_CWORD is the index of the last one: "arcela", "make", "" gives $# = 3 and index 2. An
  // empty last word stands for a cursor after a blank, with nothing typed yet.
  std::string script = "source \"$0\"; COMP_WORDS=(\"${@}\"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _arcela;"
                       " printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> args = {"--norc", "-c", script, completion().string()};
  args.insert(args.end(), words.begin(), words.end());
  auto r = run_program("bash", args, {.cwd = cwd});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // An error inside the function need not change the exit code, which is that of the final printf.
  EXPECT_EQ(r.err, "");
  std::set<std::string> offered;
  // With nothing to offer, printf still prints one empty line, which must not count as an offer.
  for (const std::string& line : lines_of(r.out))
    if (!line.empty()) offered.insert(line);
  return offered;
}

TEST(Release, CompletionOffersExactlyTheParsersCommandsAndOptions) {
  const Parser& p = parser();
  std::set<std::string> commands = names(p.top.subcommands);
  EXPECT_EQ(complete({"arcela", ""}), commands);

  std::set<std::string> top = names(p.top.options);
  top.insert(kHidden.begin() + 1, kHidden.end());
  EXPECT_EQ(complete({"arcela", "-"}), top);

  for (const auto& [name, help] : p.sub) {
    std::set<std::string> options = names(help.options);
    EXPECT_EQ(complete({"arcela", name, "-"}), options) << name;
    // The completion has to step over a global flag, and over a global option together with its
    // value, before it finds the command; "out" must not be taken for one.
    EXPECT_EQ(complete({"arcela", "-v", "--output-folder", "out", name, "-"}), options) << name;
  }
  // Erased after the first comparison, which needs it: `help` is offered as a command but not as
  // its own argument.
  commands.erase("help");
  EXPECT_EQ(complete({"arcela", "help", ""}), commands);
}

TEST(Release, CompletionOffersTheFilesEachArgumentTakes) {
  TempDir dir;
  // One file for each suffix. No case expects f.txt or g.zip, so a completion that offers every
  // file fails.
  for (const char* f : {"a.json", "b.key", "c.bin", "d.csv", "e.fp", "f.txt", "g.zip"}) write_file(dir / f, "");
  // The folder is expected wherever a path can be given, since the wanted file may lie inside it.
  fs::create_directory(dir / "sub");
  using Set = std::set<std::string>;
  struct Case {
    std::vector<std::string> words;
    Set expected;
  };
  // The last word of each case is the one being completed, and an empty expectation means that the
  // argument takes no file. The "=" stands as a word of its own because bash splits the line there
  // by default.
  const std::vector<Case> cases = {
      {{"arcela", "make", "12", ""}, {"sub"}},
      {{"arcela", "make", ""}, {}},                         // NUMBER
      {{"arcela", "make", "12", "sub", ""}, {}},            // BASE_NAME
      {{"arcela", "fingerprint", ""}, {"sub"}},
      {{"arcela", "send", ""}, {"sub", "a.json"}},
      {{"arcela", "send", "a.json", ""}, {"sub", "b.key"}},
      {{"arcela", "key", ""}, {}},                          // OBJ_KEY
      {{"arcela", "key", "00ff", ""}, {"sub", "b.key"}},
      {{"arcela", "decrypt", ""}, {"sub", "c.bin"}},
      {{"arcela", "decrypt", "c.bin", ""}, {}},             // SESSION_KEY
      {{"arcela", "from-announcement", ""}, {"sub", "a.json"}},
      {{"arcela", "from-announcement", "a.json", ""}, {"sub", "b.key"}},
      {{"arcela", "verify", ""}, {"sub", "a.json"}},
      {{"arcela", "verify", "-j", "a.json", ""}, {"sub", "b.key"}},
      {{"arcela", "diff", ""}, {"sub", "d.csv", "e.fp"}},
      {{"arcela", "diff", "-j", "--old-prefix", "x", "d.csv", ""}, {"sub", "d.csv", "e.fp"}},
      {{"arcela", "diff", "--old-prefix", ""}, {}},         // free text
      {{"arcela", "--output-folder", ""}, {"sub"}},
      {{"arcela", "--input-folder", "=", ""}, {"sub"}},
      // A HOST url arrives split at ":"; it is not the command.
      {{"arcela", "https", ":", "//host/", "decrypt", ""}, {"sub", "c.bin"}},
      {{"arcela", "cert", ""}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(complete(c.words, dir.path()), c.expected) << line;
  }
}

TEST(Release, InstallPutsProgramManPageAndCompletionWhereTheSystemLooks) {
  TempDir root;
  // The prefix moves the whole installation into the temporary folder, so the system itself is not
  // touched.
  auto install = run_program("cmake", {"--install", testing_support::build_dir().string(), "--prefix", root.path().string()});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

  auto version = run_program((root / "bin/arcela").string(), {"-V"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "arcela 2.0.6\n");

  // A plain install leaves the page uncompressed, unlike the package, so the files can be compared
  // directly.
  EXPECT_EQ(read_file(root / "share/man/man1/arcela.1"), read_file(man_page()));
  EXPECT_EQ(read_file(root / "share/bash-completion/completions/arcela"), read_file(completion()));
  // -w prints where the page was found instead of showing it, and --manpath limits the search to
  // the new installation.
  auto man = run_program("man", {"--manpath", (root / "share/man").string(), "-w", "arcela"});
  EXPECT_EQ(man.exit_code, 0) << man.err;
  EXPECT_EQ(trim(man.out), (root / "share/man/man1/arcela.1").string() + "\n");
}

// The window is a library of its own that the program loads for `gui`
// alone: from the installation's library folder, and with a plain error
// where it is missing (a display that cannot open shows it was loaded).
const std::string kNoWindow = "Error: The window is not installed: install the package arcela-gui\n";
// The exact text for the display number that run_window() sets; it can appear only after the
// window library was loaded.
const std::string kNoDisplay = "Error: Can't open display: :65000\n";

// Replaces DISPLAY, so the outcome does not depend on the desktop of whoever runs the tests and no
// real window opens.
RunResult run_window(const fs::path& program) {
  return run_program(program.string(), {"gui"}, {.env = {{"DISPLAY", ":65000"}}});
}

TEST(Release, InstalledProgramLoadsItsWindowLibraryOrSaysItIsMissing) {
  TempDir root;
  auto install = run_program("cmake", {"--install", testing_support::build_dir().string(), "--prefix", root.path().string()});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  // ARCELA_WINDOW_DIR has to be a relative path: joining an absolute one would discard `root`.
  fs::path library = root / ARCELA_WINDOW_DIR / "arcela-gui.so";
  ASSERT_TRUE(fs::exists(library));

  RunResult shown = run_window(root / "bin/arcela");
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.err, kNoDisplay);

  // The same installation now serves the second case, so the library is the one thing that differs
  // between the two runs.
  fs::remove(library);
  RunResult missing = run_window(root / "bin/arcela");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with(kNoWindow)) << missing.err;
  // The loader's reason names the full path, which shows that the program looked inside this
  // installation and not in the build folder.
  EXPECT_NE(missing.err.find(library.string() + ": cannot open shared object file"), std::string::npos) << missing.err;
  // Every other command works without it.
  EXPECT_EQ(run_program((root / "bin/arcela").string(), {"-V"}).out, "arcela 2.0.6\n");
}

// A command-line run maps no window library: the dynamic loader's own
// account of every file it loads, for a run that only prints and for one
// that works; the window's start, where they must show, proves the account.
TEST(Release, ACommandLineRunMapsNoWindowLibrary) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  // Takes the word after "file=": in "x file=libm.so.6 [0]" the tag is at 2 and the next blank at
  // 16, so 16 - 2 - 5 = 9 characters are cut, "libm.so.6". A file may be listed more than once.
  auto loaded = [](const RunResult& r) {
    std::vector<std::string> files;
    for (const std::string& line : lines_of(r.err)) {
      std::size_t at = line.find("file=");
      if (at != std::string::npos) files.push_back(line.substr(at + 5, line.find(' ', at) - at - 5));
    }
    return files;
  };
  auto window_libraries = [](const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const std::string& f : files)
      if (f.find("fltk") != std::string::npos || f.find("libX") != std::string::npos ||
          f.find("arcela-gui") != std::string::npos)
        out.push_back(f);
    return out;
  };
  // LD_DEBUG=files makes the dynamic loader write its account to standard error, mixed with the
  // program's own messages.
  const std::map<std::string, std::optional<std::string>> env = {{"LD_DEBUG", "files"}, {"DISPLAY", ":65000"}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-V"}, {"--output-folder", dir.path().string(), "fingerprint", (dir / "src").string()}}) {
    RunResult r = run_arcela(args, {.env = env});
    EXPECT_EQ(r.exit_code, 0) << args.back() << r.err;
    // An empty account would make the two checks after it pass without meaning.
    EXPECT_FALSE(loaded(r).empty()) << args.back() << ": no account of the loaded files";
    EXPECT_EQ(window_libraries(loaded(r)), std::vector<std::string>{}) << args.back();
    // libcurl and its TLS, Kerberos and LDAP libraries wait for a call to the platform.
    EXPECT_FALSE(std::ranges::any_of(loaded(r), [](const std::string& f) { return f.find("libcurl") != std::string::npos; }))
        << args.back();
  }
  // The exit code is not checked, as the display cannot open; the loader has written its account
  // by then.
  RunResult window = run_arcela({"gui"}, {.env = env});
  std::vector<std::string> shown = window_libraries(loaded(window));
  EXPECT_TRUE(std::ranges::any_of(shown, [](const std::string& f) { return f.find("libfltk") != std::string::npos; }))
      << window.err;
}

// The packages that provide each shared library the built program needs.
std::vector<std::set<std::string>> needed_packages(const std::string& binary) {
  // One set for each library. Several packages may own a file of that name, and the caller accepts
  // any of them.
  std::vector<std::set<std::string>> result;
  auto objdump = run_program("objdump", {"-p", binary});
  EXPECT_EQ(objdump.exit_code, 0);
  for (const std::string& line : lines_of(objdump.out)) {
    std::istringstream fields(line);
    std::string tag, library;
    // Skips headings, blank lines and the other entries of the dynamic section.
    if (!(fields >> tag >> library) || tag != "NEEDED") continue;
    // The pattern matches the library in any folder, because objdump gives the name without a
    // path.
    auto owners = run_program("dpkg", {"-S", "*/" + library});
    EXPECT_EQ(owners.exit_code, 0) << library << ": " << owners.err;
    std::set<std::string> packages;
    for (const std::string& owner : lines_of(owners.out)) {
      // Cut at the first colon, which also drops an architecture: "libc6:amd64: /lib/..." gives
      // "libc6".
      std::string package = owner.substr(0, owner.find(':'));
      if (!package.empty()) packages.insert(package);
    }
    result.push_back(packages);
  }
  return result;
}

TEST(Release, DebianPackageCarriesItsFilesAndDependencies) {
  TempDir out;
  auto cpack = run_program("cpack", {"--config", (testing_support::build_dir() / "CPackConfig.cmake").string(), "-B",
                                     out.path().string()},
                           {.timeout_seconds = 300});
  ASSERT_EQ(cpack.exit_code, 0) << cpack.out << cpack.err;
  fs::path deb = out / "arcela_2.0.6_amd64.deb";
  ASSERT_TRUE(fs::exists(deb)) << cpack.out;

  auto field_of = [&](const fs::path& package, const std::string& name) {
    auto r = run_program("dpkg-deb", {"-f", package.string(), name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A field of several lines, such as Description, is reduced to its first.
    return trim(r.out.substr(0, r.out.find('\n')));
  };
  auto field = [&](const std::string& name) { return field_of(deb, name); };
  EXPECT_EQ(field("Package"), "arcela");
  EXPECT_EQ(field("Version"), "2.0.6");
  EXPECT_EQ(field("Section"), "utils");
  EXPECT_EQ(field("Architecture"), "amd64");
  EXPECT_NE(field("Maintainer"), "");
  EXPECT_NE(field("Description"), "");

  std::set<std::string> depends;
  std::string list = field("Depends");
  // Splits at commas and at the bars between alternatives, then drops the version: "libc6 (>=
  // 2.34), libstdc++6" ends its first item at 15 and gives "libc6" and "libstdc++6". Each
  // alternative counts as a dependency of its own.
  for (std::size_t b = 0; b < list.size();) {
    std::size_t e = std::min(list.find_first_of(",|", b), list.size());
    std::string item = trim(list.substr(b, e - b));
    depends.insert(item.substr(0, item.find_first_of(" (")));
    b = e + 1;
  }
  EXPECT_TRUE(depends.contains("ca-certificates")) << list;
  // Loaded when the platform is called, so no link names it.
  EXPECT_TRUE(depends.contains("libcurl4")) << list;
  // No window library: those come with arcela-gui.
  for (const std::string& d : depends)
    EXPECT_TRUE(d.find("fltk") == std::string::npos && !d.starts_with("libx")) << d << " in: " << list;
  std::vector<std::set<std::string>> needed = needed_packages(testing_support::arcela_binary());
  // Without any libraries the loop below would check nothing.
  EXPECT_FALSE(needed.empty());
  for (const std::set<std::string>& providers : needed) {
    bool covered = std::ranges::any_of(providers, [&](const std::string& p) { return depends.contains(p); });
    EXPECT_TRUE(covered) << "no dependency on " << *providers.begin() << " in: " << list;
  }

  // The completion works only where bash-completion is installed.
  EXPECT_NE(field("Recommends").find("bash-completion"), std::string::npos);

  // Debian keeps man pages and changelogs compressed.
  auto contents = run_program("dpkg-deb", {"-c", deb.string()});
  // The newline after each path demands that the listing's line ends there, so a longer name or a
  // symbolic link, shown with its target, does not match.
  for (const char* path : {"./usr/bin/arcela", "./usr/share/man/man1/arcela.1.gz",
                           "./usr/share/bash-completion/completions/arcela", "./usr/share/doc/arcela/copyright",
                           "./usr/share/doc/arcela/changelog.gz"})
    EXPECT_NE(contents.out.find(std::string(path) + "\n"), std::string::npos) << path;

  // dpkg -x only unpacks: it needs no root rights, runs no package scripts and leaves the package
  // database alone.
  TempDir root;
  ASSERT_EQ(run_program("dpkg", {"-x", deb.string(), root.path().string()}).exit_code, 0);
  auto version = run_program((root / "usr/bin/arcela").string(), {"-V"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "arcela 2.0.6\n");
  auto page = run_program("gzip", {"-dc", (root / "usr/share/man/man1/arcela.1.gz").string()});
  // Compared inside EXPECT_TRUE, so that a difference gives this message and not both pages in
  // full.
  EXPECT_TRUE(page.out == read_file(man_page())) << "the packed man page is not packaging/arcela.1";

  // The window is the other package's.
  EXPECT_EQ(contents.out.find("arcela-gui.so"), std::string::npos);
  EXPECT_EQ(field("Suggests"), "arcela-gui");
  // This must run before the second package is unpacked into the same root, which would put the
  // library in place.
  RunResult without_window = run_window(root / "usr/bin/arcela");
  EXPECT_EQ(without_window.exit_code, 1);
  EXPECT_TRUE(without_window.err.starts_with(kNoWindow)) << without_window.err;

  fs::path gui_deb = out / "arcela-gui_2.0.6_amd64.deb";
  ASSERT_TRUE(fs::exists(gui_deb)) << cpack.out;
  auto gui_field = [&](const std::string& name) { return field_of(gui_deb, name); };
  EXPECT_EQ(gui_field("Package"), "arcela-gui");
  std::string gui_depends = gui_field("Depends");
  // The window package is tied to exactly the same version of the program.
  EXPECT_NE(gui_depends.find("arcela (= 2.0.6)"), std::string::npos) << gui_depends;
  EXPECT_NE(gui_depends.find("libfltk1.3"), std::string::npos) << gui_depends;
  auto gui_contents = run_program("dpkg-deb", {"-c", gui_deb.string()});
  // The path is joined from adjacent string literals, so ARCELA_WINDOW_DIR must be defined as a
  // literal.
  EXPECT_NE(gui_contents.out.find("./usr/" ARCELA_WINDOW_DIR "/arcela-gui.so\n"), std::string::npos) << gui_contents.out;
  // Unpacked over the first package, as on a system with both installed; the same program now
  // finds its library and gets as far as the display.
  ASSERT_EQ(run_program("dpkg", {"-x", gui_deb.string(), root.path().string()}).exit_code, 0);
  RunResult with_window = run_window(root / "usr/bin/arcela");
  EXPECT_EQ(with_window.exit_code, 1);
  EXPECT_EQ(with_window.err, kNoDisplay);

  // Debian's own check of a package finds no error in either.
  auto lintian = run_program("lintian", {"--fail-on", "error", deb.string(), gui_deb.string()}, {.timeout_seconds = 300});
  EXPECT_EQ(lintian.exit_code, 0) << lintian.out << lintian.err;
  EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
}

}  // namespace
