#include "cmd/arguments.h"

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
  Arguments args;
  args.host = "https://h:44721";
  EXPECT_EQ(args.get_url({"staging", "42"}), "https://h:44721/api/v1/staging/42");
}

TEST(Arguments, InputAndOutputFilesJoinOrReplace) {
  Arguments args;
  args.input_folder = "in";
  args.output_folder = "out/";
  EXPECT_EQ(args.get_input_file("a.json"), "in/a.json");
  EXPECT_EQ(args.get_output_file("b.csv"), "out/b.csv");
  EXPECT_EQ(args.get_input_file("/abs/a.json"), "/abs/a.json");
}

TEST(Arguments, LastNameIgnoresTrailingSeparatorsAndDots) {
  struct Case { const char* path; std::optional<std::string> name; };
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
  EXPECT_EQ(Arguments::get_basename((dir / "proj").string() + "/").value(), "proj");
  auto error = [](const std::filesystem::path& p) { return Arguments::get_basename(p).error().message(); };
  EXPECT_EQ(error(dir / "missing"), "Directory does not exist: " + (dir / "missing").string());
  EXPECT_EQ(error(dir / "file.txt"), "Path must be a directory: " + (dir / "file.txt").string());
  EXPECT_EQ(error("."), "Unable to derive base name from folder: .");
  EXPECT_EQ(error(dir / "proj/.."), "Unable to derive base name from folder: " + (dir / "proj/..").string());
}

}  // namespace
}  // namespace arcela::cmd
