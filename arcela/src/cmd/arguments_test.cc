#include "cmd/arguments.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "testing.h"

namespace arcela::cmd {
namespace {

using testing_support::TempDir;

// Unset, the thread count is the cores the process may use, up to where
// more stopped helping; a setting overrides it either way; a setting that
// is no count from 1 to 64 is ignored.
TEST(Arguments, ThreadsAreTheUsableCoresUnlessSet) {
  struct Case { const char* setting; unsigned cores; unsigned threads; };
  for (const Case& c : std::vector<Case>{
           {nullptr, 1, 1},
           {nullptr, 2, 2},
           {nullptr, 5, 5},
           {nullptr, 0, 1},
           {nullptr, kMaxDefaultThreads + 7, kMaxDefaultThreads},
           {"1", 15, 1},
           {"3", 2, 3},
           {"64", 4, 64},
           {"65", 4, 4},
           {"0", 4, 4},
           {"", 3, 3},
           {"2x", 3, 3},
           {" 2", 3, 3},
       }) {
    EXPECT_EQ(threads_for(c.setting, c.cores), c.threads) << (c.setting ? c.setting : "unset") << " on " << c.cores;
  }
}

// A host with a path is used verbatim, even without its final "/"; one that
// is only a scheme and an authority gets the "/" it cannot do without.
TEST(Arguments, GetUrlUsesTheHostVerbatimUnlessItHasNoPath) {
  struct Case { const char* host; const char* url; };
  // The last four rows each fail one condition of the scheme-and-authority check, so they are
  // joined without an added "/": a "?" after the authority, no "://", an empty authority, and a
  // scheme that starts with a digit.
  for (const Case& c : std::vector<Case>{
           {"https://example.test/", "https://example.test/api/v1/announce"},
           {"https://example.test/base", "https://example.test/baseapi/v1/announce"},
           {"https://example.test/base/", "https://example.test/base/api/v1/announce"},
           {"https://h:44721", "https://h:44721/api/v1/announce"},
           {"http://user@[::1]:8080", "http://user@[::1]:8080/api/v1/announce"},
           {"https://h?x=1", "https://h?x=1api/v1/announce"},
           {"h:44721", "h:44721api/v1/announce"},
           {"https://", "https://api/v1/announce"},
           {"1http://h", "1http://hapi/v1/announce"},
       }) {
    Arguments args;
    args.host = c.host;
    EXPECT_EQ(args.get_url({"announce"}), c.url) << c.host;
  }
  // Two segments show the "/" between them, which the single-segment cases above cannot.
  Arguments args;
  args.host = "https://h:44721";
  EXPECT_EQ(args.get_url({"staging", "42"}), "https://h:44721/api/v1/staging/42");
}

// The platform's address is checked before a command's work: a value with a
// blank around it, of another scheme, or of plain http to another machine
// would otherwise fail later, or reach the client with an odd error.
TEST(Arguments, CheckHostAcceptsHttpsAndLoopbackHttpOnly) {
  for (const char* good : {"https://platform.merovia.nl/", "HTTPS://h:44721", "https://user@h/base/",
                           "http://127.0.0.1:8080/", "http://localhost/", "http://[::1]:9/", "http://user@[::1]/"})
    EXPECT_TRUE(check_host(good, "HOST")) << good;
  struct Case {
    const char* host;
    const char* origin;
    std::string error;
  };
  const std::string kNoUrl = "dit is geen URL (zoals 'https://platform.merovia.nl/')";
  const std::string kPlain = "the platform must be reached over https:// (plain http is only allowed for localhost)";
  for (const Case& c : std::vector<Case>{
           {"https://h/ ", "HOST",
            "HOST 'https://h/ ': spaties of regeleinden om de URL heen horen er niet bij; bedoeld is wellicht "
            "'https://h/'"},
           {" https://h/\n", "ARCELA_HOST",  // a line end is shown escaped
            "ARCELA_HOST ' https://h/\\u000a': spaties of regeleinden om de URL heen horen er niet bij; bedoeld is "
            "wellicht "
            "'https://h/'"},
           {"garbage", "ARCELA_HOST", "ARCELA_HOST 'garbage': " + kNoUrl},
           {"http:/x", "ARCELA_HOST", "ARCELA_HOST 'http:/x': " + kNoUrl},
           {"://h/", "HOST", "HOST '://h/': " + kNoUrl},
           {"https:///x", "HOST", "HOST 'https:///x': " + kNoUrl},
           {"https://user@:80/", "HOST", "HOST 'https://user@:80/': " + kNoUrl},
           {"ftp://h/", "HOST",
            "HOST 'ftp://h/': alleen https:// wordt ondersteund (en http:// naar deze machine), niet 'ftp://'"},
           {"file:///etc/passwd", "ARCELA_HOST",
            "ARCELA_HOST 'file:///etc/passwd': alleen https:// wordt ondersteund (en http:// naar deze machine), niet "
            "'file://'"},
           {"http://example.test/", "ARCELA_HOST",
            "ARCELA_HOST 'http://example.test/': Refusing plain http:// for host 'example.test': " + kPlain},
           {"http://127.0.0.1@example.test/", "HOST",
            "HOST 'http://127.0.0.1@example.test/': Refusing plain http:// for host 'example.test': " + kPlain},
       }) {
    auto checked = check_host(c.host, c.origin);
    ASSERT_FALSE(checked) << c.host;
    EXPECT_EQ(checked.error().message(), c.error);
  }
}

// The folder an output goes to is tried before the work, by creating the
// output unseen and dropping it: nothing shows, and the error names the
// folder (or the output, when a folder stands at its name).
TEST(Arguments, CheckOutputFolderNamesWhatIsWrong) {
  TempDir dir;
  testing_support::write_file(dir / "file", "x");
  std::filesystem::create_directories(dir / "out" / "taken.zip");
  EXPECT_TRUE(check_output_folder(dir / "out" / "new.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "new.zip"));
  auto error = [](const std::filesystem::path& p) { return check_output_folder(p).error().message(); };
  EXPECT_EQ(error(dir / "missing" / "a.zip"),
            "Map '" + (dir / "missing").string() + "': " + arcela_core::Error::from_errno(ENOENT).message());
  EXPECT_EQ(error(dir / "file" / "a.zip"),
            "Map '" + (dir / "file").string() + "': " + arcela_core::Error::from_errno(ENOTDIR).message());
  EXPECT_EQ(error(dir / "out" / "taken.zip"), "Uitvoerbestand '" + (dir / "out" / "taken.zip").string() +
                                                  "': " + arcela_core::Error::from_errno(EISDIR).message());
}

TEST(Arguments, InputAndOutputFilesJoinOrReplace) {
  Arguments args;
  args.input_folder = "in";
  // The trailing separator must not be doubled by the join: "out/" and "b.csv" give "out/b.csv".
  args.output_folder = "out/";
  EXPECT_EQ(args.get_input_file("a.json"), "in/a.json");
  EXPECT_EQ(args.get_output_file("b.csv"), "out/b.csv");
  EXPECT_EQ(args.get_input_file("/abs/a.json"), "/abs/a.json");
}

TEST(Arguments, LastNameIgnoresTrailingSeparatorsAndDots) {
  struct Case { const char* path; std::optional<std::string> name; };
  // "a/.." gives nothing rather than a resolved parent, since the path is never looked up on disk.
  for (const auto& c : std::vector<Case>{{"src", "src"}, {"src/", "src"}, {"a/b//", "b"}, {"a/b/.", "b"},
                                         {"./src", "src"}, {".", std::nullopt}, {"..", std::nullopt},
                                         {"a/..", std::nullopt}, {"/", std::nullopt}, {"", std::nullopt}})
    EXPECT_EQ(last_name(c.path), c.name) << c.path;
}

TEST(Arguments, GetBasenameErrors) {
  TempDir dir;
  testing_support::write_file(dir / "file.txt", "x");
  std::filesystem::create_directory(dir / "proj");
  EXPECT_EQ(Arguments::get_basename(dir / "proj").value(), "proj");
  // The slash is added to the string so that the path really ends in a separator.
  EXPECT_EQ(Arguments::get_basename((dir / "proj").string() + "/").value(), "proj");
  auto error = [](const std::filesystem::path& p) { return Arguments::get_basename(p).error().message(); };
  EXPECT_EQ(error(dir / "missing"), "Directory does not exist: " + (dir / "missing").string());
  EXPECT_EQ(error(dir / "file.txt"), "Path must be a directory: " + (dir / "file.txt").string());
  // "." exists and is a directory, so it passes both earlier checks and fails only on its name.
  EXPECT_EQ(error("."), "Unable to derive base name from folder: .");
  // This path needs the "proj" folder created above; without it the first error would be returned
  // instead.
  EXPECT_EQ(error(dir / "proj/.."), "Unable to derive base name from folder: " + (dir / "proj/..").string());
}

}  // namespace
}  // namespace arcela::cmd
