// The command line as a user meets it: banner, help, version, usage errors,
// exit codes and the error report.
#include <cctype>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "program.h"
#include "testing.h"

namespace {

using testing_support::native;
using testing_support::run_arcela;

// True when `text` matches `pattern`, where '#' stands for one digit.
bool matches_digits(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST(Cli, BannerHasSixLines) {
  testing_support::TempDir dir;
  auto r = run_arcela({"--output-folder", native(dir.path()), "fingerprint", native(dir.path())},
                      {.env = {{"ARCELA_HOST", "https://host.test/"}}});
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (int i = 0; i < 6 && pos <= r.out.size(); ++i) {
    std::size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) break;
    lines.push_back(r.out.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_TRUE(matches_digits(lines[0], "arcela v2.0.6 (c) #### Merovia B.V.")) << lines[0];
  EXPECT_TRUE(matches_digits(lines[1], "Tijd: ##-##-#### ##:##:##")) << lines[1];
  // The program as the system started it: under wine, the executable's
  // Windows path (the lane names it in ARCELA_EXE).
  const char* exe = std::getenv("ARCELA_EXE");
  const std::string program = testing_support::windows_build() && exe ? native(exe) : testing_support::arcela_binary();
  EXPECT_EQ(lines[2], "Commando: " + program + " --output-folder " + native(dir.path()) +
                          " fingerprint " + native(dir.path()));
  EXPECT_EQ(lines[3], "Server: https://host.test/");
  EXPECT_EQ(lines[4], testing_support::windows_build() ? "Platform: windows x86_64" : "Platform: linux x86_64");
  EXPECT_EQ(lines[5], "");
}

TEST(Cli, HelpAndVersionExitZeroWithoutBanner) {
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"help", "make"}, {"make", "--help"}}) {
    auto r = run_arcela(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.out.find("Tijd: "), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  auto help = run_arcela({"--help"});
  EXPECT_NE(help.out.find("Tool voor het Online Platform van Merovia"), std::string::npos);
  std::vector<std::string> order = {"make", "send", "key", "decrypt", "from-announcement", "cert", "fingerprint", "diff", "gui"};
  std::size_t pos = 0;
  for (const auto& name : order) {
    pos = help.out.find("\n  " + name + " ", pos);
    EXPECT_NE(pos, std::string::npos) << name << " missing or out of order in:\n" << help.out;
  }
  // Hidden arguments stay hidden; the closing lines name the variable
  // ARCELA_HOST, which is no HOST argument.
  EXPECT_EQ(help.out.find("--output-folder"), std::string::npos);
  std::string shown = help.out;
  for (std::size_t at; (at = shown.find("ARCELA_HOST")) != std::string::npos;) shown.erase(at, 11);
  EXPECT_EQ(shown.find("HOST"), std::string::npos);
  for (auto flag : {"-V", "--version"}) {
    auto r = run_arcela({flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "arcela 2.0.6\n");
  }
}

TEST(Cli, HelpSubcommandPrintsWhatHelpOptionPrints) {
  auto top = run_arcela({"--help"});
  EXPECT_EQ(run_arcela({"help"}).out, top.out);
  for (const char* name : {"make", "send", "key", "decrypt", "from-announcement", "cert", "fingerprint", "diff", "gui"}) {
    auto help = run_arcela({"help", name});
    EXPECT_EQ(help.exit_code, 0) << name;
    EXPECT_EQ(help.out, run_arcela({name, "--help"}).out) << name;
    EXPECT_NE(help.out.find(std::string("\nUsage: arcela ") + name + " "), std::string::npos) << help.out;
  }
  // The help closes with what its lines cannot show.
  std::size_t closing = top.out.find("\nEnvironment:\n");
  ASSERT_NE(closing, std::string::npos) << top.out;
  for (const char* text : {"ARCELA_HOST", "ARCELA_KEY", "SSL_CERT_FILE", "man arcela"})
    EXPECT_NE(top.out.find(text, closing), std::string::npos) << text;
}

// A typo where the subcommand belongs would otherwise be taken for the HOST
// and open the window.
TEST(Cli, WordThatIsNeitherSubcommandNorUrlIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {{"sned", "project.json", "private.key"}, "'sned' is neither a subcommand nor a URL (HOST)\nDid you mean 'send'?\n"},
           {{"-v", "fingerprnt", "src"}, "'fingerprnt' is neither a subcommand nor a URL (HOST)\nDid you mean 'fingerprint'?\n"},
           {{"--output-folder", "x", "mkae", "1", "src"}, "'mkae' is neither a subcommand nor a URL (HOST)\nDid you mean 'make'?\n"},
           {{"http://127.0.0.1:9/", "dif", "a", "b"}, "'dif' is neither a subcommand nor a URL (HOST)\nDid you mean 'diff'?\n"},
           {{"version"}, "'version' is neither a subcommand nor a URL (HOST)\nThe subcommands are: make, send, key, "
                         "decrypt, from-announcement, cert, fingerprint, diff, verify, gui, help\n"},
           {{"localhost/"}, "'localhost/' is neither a subcommand nor a URL (HOST)\n"},
           {{"help", "fingerprnt"}, "'fingerprnt' is not a subcommand\nDid you mean 'fingerprint'?\n"},
       }) {
    auto r = run_arcela(c.args, {.env = {{"DISPLAY", ":65000"}}});
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_TRUE(r.err.starts_with(c.said)) << r.err;
  }
}

TEST(Cli, UnexpectedArgumentsAreListedInTheOrderGiven) {
  auto r = run_arcela({"-v", "fingerprint", "a", "b", "c", "--bogus"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "The following arguments were not expected: b c --bogus\nRun with --help for more information.\n");
}

TEST(Cli, UrlAloneOrGuiStillOpensTheWindow) {
  // Windows has no X display to fail on; there the window opens (Windows.UrlAloneOrGuiOpensTheWindow).
  if (testing_support::windows_build()) GTEST_SKIP() << "no X display on Windows";
  for (auto args : std::vector<std::vector<std::string>>{{"http://127.0.0.1:9/"}, {"-v", "https://host.test/"}, {"gui"}}) {
    auto r = run_arcela(args, {.env = {{"DISPLAY", ":65000"}}});
    EXPECT_EQ(r.exit_code, 1) << args.back();
    // Only the run without a subcommand says it was given none.
    bool notice = r.out.find("No arguments provided: Starting GUI...\n") != std::string::npos;
    EXPECT_EQ(notice, args.back() != "gui") << r.out;
    EXPECT_EQ(r.err, "Error: Can't open display: :65000\n");
  }
}

TEST(Cli, UsageErrorsExitTwoWithoutBanner) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"nonsense-option", "--bogus"},
           {"fingerprint"},
           {"fingerprint", "a", "b"},
           {"fingerprint", "a", "--output-folder", "x"},
           {"-v", "-q", "fingerprint", "a"},
           {"-v", "fingerprint", "a", "-q"},
           {"diff", "a", "b", "-j", "-v", "-q"},
           {"key", "abc"},
           {"help", "nosuch"},
       }) {
    auto r = run_arcela(args);
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err, "") << args[0];
  }
}

TEST(Cli, VerbosityFlagsAreAcceptedAnywhere) {
  testing_support::TempDir dir;
  auto r = run_arcela({"-v", "--output-folder", native(dir.path()), "fingerprint", "-v", native(dir.path())});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Cli, HostNamedLikeASubcommandIsTheSubcommand) {
  testing_support::TempDir dir;
  auto r = run_arcela({"fingerprint", native(dir.path())}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Server: https://"), std::string::npos);
}

// The platform's address, from HOST or ARCELA_HOST, is checked before a
// command that calls the platform does anything, and its error says where
// it came from; a command that does not call the platform does not mind.
TEST(Cli, HostIsCheckedBeforeAnyWork) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "src" / "a.txt", "a");
  const std::vector<std::string> make = {"make", "42", native(dir / "src")}, send = {"send", "a.json", "a.key"};
  const std::string no_url = "dit is geen URL (zoals 'https://platform.merovia.nl/')\n";
  struct Case {
    std::optional<std::string> host, environment;
    std::vector<std::string> command;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "garbage", make, "Error: ARCELA_HOST 'garbage': " + no_url},
           {std::nullopt, "http:/x", send, "Error: ARCELA_HOST 'http:/x': " + no_url},
           {std::nullopt, "https://host.test/ ", make,
            "Error: ARCELA_HOST 'https://host.test/ ': spaties of regeleinden om de URL heen horen er niet bij; "
            "bedoeld is wellicht 'https://host.test/'\n"},
           {"https://host.test/ ", std::nullopt, send,
            "Error: HOST 'https://host.test/ ': spaties of regeleinden om de URL heen horen er niet bij; bedoeld is "
            "wellicht 'https://host.test/'\n"},
           {" https://host.test/", std::nullopt, make,
            "Error: HOST ' https://host.test/': spaties of regeleinden om de URL heen horen er niet bij; bedoeld is "
            "wellicht 'https://host.test/'\n"},
           {"ftp://127.0.0.1:9/", "https://host.test/", make,
            "Error: HOST 'ftp://127.0.0.1:9/': alleen https:// wordt ondersteund (en http:// naar deze machine), "
            "niet 'ftp://'\n"},
           {std::nullopt, "http://example.test/", send,
            "Error: ARCELA_HOST 'http://example.test/': Refusing plain http:// for host 'example.test': the platform "
            "must be reached over https:// (plain http is only allowed for localhost)\n"},
       }) {
    std::vector<std::string> args;
    if (c.host) args.push_back(*c.host);
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto r = run_arcela(args, {.cwd = dir.path(), .env = {{"ARCELA_HOST", c.environment}}});
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(testing_support::after_banner(r.out), "") << c.err;
  }
  auto r = run_arcela({"--output-folder", native(dir.path()), "fingerprint", native(dir / "src")},
                      {.env = {{"ARCELA_HOST", "garbage"}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nServer: garbage\n"), std::string::npos) << r.out;
}

TEST(Cli, FailingCommandReportsErrorAndExitsOne) {
  testing_support::TempDir dir;
  auto r = run_arcela({"fingerprint", native(dir / "missing")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Tijd: "), std::string::npos);
  EXPECT_EQ(r.err, "Error: Map '" + native(dir / "missing") + "': " + testing_support::os_error(ENOENT) + "\n");
}

}  // namespace

namespace {

TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
  testing_support::TempDir dir;
  // The shell points standard output at a full device.
  auto r = testing_support::run_program(
      "sh", {"-c", "exec \"$0\" --output-folder \"$1\" fingerprint \"$1\" > /dev/full", testing_support::arcela_binary(),
             native(dir.path())});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(testing_support::os_error(ENOSPC)), std::string::npos) << r.err;
}

}  // namespace
