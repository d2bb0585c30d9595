// The command line as a user meets it: banner, help, version, usage errors,
// exit codes and the error report.
#include <cctype>

#include <gtest/gtest.h>

#include "testing.h"

namespace {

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
  auto r = run_arcela({"--output-folder", dir.path().string(), "fingerprint", dir.path().string()},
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
  EXPECT_EQ(lines[2], "Commando: " + testing_support::arcela_binary() + " --output-folder " + dir.path().string() +
                          " fingerprint " + dir.path().string());
  EXPECT_EQ(lines[3], "Server: https://host.test/");
  EXPECT_EQ(lines[4], "Platform: linux x86_64");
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
  // Hidden arguments stay hidden.
  EXPECT_EQ(help.out.find("--output-folder"), std::string::npos);
  EXPECT_EQ(help.out.find("HOST"), std::string::npos);
  for (auto flag : {"-V", "--version"}) {
    auto r = run_arcela({flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "arcela 2.0.6\n");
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
  auto r = run_arcela({"-v", "--output-folder", dir.path().string(), "fingerprint", "-v", dir.path().string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Cli, HostNamedLikeASubcommandIsTheSubcommand) {
  testing_support::TempDir dir;
  auto r = run_arcela({"fingerprint", dir.path().string()}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Server: https://"), std::string::npos);
}

TEST(Cli, FailingCommandReportsErrorAndExitsOne) {
  testing_support::TempDir dir;
  auto r = run_arcela({"fingerprint", (dir / "missing").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Tijd: "), std::string::npos);
  EXPECT_EQ(r.err, "Error: No such file or directory (os error 2)\n");
}

}  // namespace

namespace {

TEST(Cli, OutputThatCannotBeWrittenIsAFailure) {
  testing_support::TempDir dir;
  // The shell points standard output at a full device.
  auto r = testing_support::run_program(
      "sh", {"-c", "exec \"$0\" --output-folder \"$1\" fingerprint \"$1\" > /dev/full", testing_support::arcela_binary(),
             dir.path().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No space left on device (os error 28)"), std::string::npos) << r.err;
}

}  // namespace
