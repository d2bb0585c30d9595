// The command line as a user meets it: banner, help, version, usage errors,
// exit codes and the error report.
#include <regex>

#include <gtest/gtest.h>

#include "testing.h"

namespace {

using testing_support::run_arcela;

TEST(Cli, BannerHasSixLines) {
  testing_support::TempDir dir;
  auto r = run_arcela({"--output-folder", dir.path().string(), "fingerprint", dir.path().string()},
                      {.env = {{"ARCELA_HOST", "https://host.test/"}}});
  std::regex banner(
      "arcela v2\\.0\\.6 \\(c\\) \\d{4} Merovia B\\.V\\.\n"
      "Tijd: \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\n"
      "Commando: \\S+/arcela --output-folder \\S+ fingerprint \\S+\n"
      "Server: https://host\\.test/\n"
      "Platform: linux x86_64\n\n"
      "[^]*");
  EXPECT_TRUE(std::regex_match(r.out, banner)) << r.out;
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
