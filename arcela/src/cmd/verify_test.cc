#include "cmd/verify.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "deposit.h"
#include "keys.h"
#include "platform.h"
#include "testing.h"

namespace arcela::cmd::verify {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The object's checksum taken beside the decryption or before it: the
// report and everything printed are the same, for a sound deposit and for
// damaged ones.
// A deposit proj.* and the notary's key under its default name in `dir`/in.
void make_deposit(const TempDir& dir) {
  fs::create_directories(dir / "in");
  {
    TestPlatform platform;
    ASSERT_TRUE(platform.running());
    auto r = run_make(platform.base_url(), platform.client_env(), dir / "in", "42", write_source_tree(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  fs::copy_file(test_keys(1).private_key, dir / "in" / "private-notaris-test.key");
}

TEST(VerifyThreads, OneOrTwoThreadsGiveTheSameReport) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_deposit(dir));
  Arguments args;
  args.input_folder = dir / "in";
  VerifyArgs command{"proj.json", std::nullopt, false};
  auto report = [&](unsigned threads) {
    std::string text;
    auto printed = capture_output([&] {
      auto result = command.run(args, threads);
      text = result ? result->text() : "error: " + result.error().message();
    });
    return printed.out + "|" + printed.err + "|" + text;
  };
  std::string sound = report(2);
  EXPECT_NE(sound.find("Controle aantal bestanden: geslaagd\n"), std::string::npos) << sound;
  EXPECT_EQ(report(1), sound);
  flip_byte(dir / "in" / "proj.bin", 1048576 + 48 + 100);  // in chunk 2
  std::string damaged = report(2);
  EXPECT_NE(damaged.find("Controle ontsleuteling: mislukt (Decryption error (chunk 2)"), std::string::npos) << damaged;
  EXPECT_EQ(report(1), damaged);
  fs::remove(dir / "in" / "proj.bin");
  std::string missing = report(2);
  EXPECT_NE(missing.find("Controle checksum depot-object: mislukt (Depotobject '"), std::string::npos) << missing;
  EXPECT_EQ(report(1), missing);
}

// What the window shows of a run: how far the object has been read, as it
// is read, and the one line that judges the deposit.
TEST(VerifyForTheWindow, TellsHowFarTheObjectIsReadAndGivesTheVerdict) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make_deposit(dir));
  const std::uint64_t size = fs::file_size(dir / "in" / "proj.bin");
  Arguments args;
  args.input_folder = dir / "in";
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    VerifyArgs command{"proj.json", std::nullopt, false};
    command.on_read = [&](std::uint64_t read, std::uint64_t of) { told.emplace_back(read, of); };
    std::optional<Result<VerifyReport>> report;
    capture_output([&] { report = command.run(args, threads); });
    ASSERT_TRUE(*report) << report->error().message();
    EXPECT_EQ((*report)->verdict(), "Depotobject geverifieerd: het archief bevat precies de bestandenlijst");
    ASSERT_GE(told.size(), 3u);  // three chunks at least
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].second, size);
      if (i > 0) {
        EXPECT_GE(told[i].first, told[i - 1].first);
      }
    }
    EXPECT_EQ(told.back().first, size);
  }

  // The verdict names the first check that did not pass, as the command's error does.
  flip_byte(dir / "in" / "proj.bin", 1048576 + 48 + 100);
  VerifyArgs command{"proj.json", std::nullopt, false};
  std::optional<Result<VerifyReport>> report;
  capture_output([&] { report = command.run(args, 2); });
  ASSERT_TRUE(*report);
  EXPECT_EQ((*report)->verdict(), "Controle checksum depot-object mislukt: '" + (dir / "in" / "proj.bin").string() +
                                      "' komt niet overeen met de verwachte waarde");
}

}  // namespace
}  // namespace arcela::cmd::verify
