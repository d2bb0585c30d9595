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
TEST(VerifyThreads, OneOrTwoThreadsGiveTheSameReport) {
  TempDir dir;
  fs::create_directories(dir / "in");
  {
    TestPlatform platform;
    ASSERT_TRUE(platform.running());
    auto r = run_make(platform.base_url(), platform.client_env(), dir / "in", "42", write_source_tree(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  fs::copy_file(test_keys(1).private_key, dir / "in" / "private-notaris-test.key");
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
  EXPECT_NE(missing.find("Controle checksum depot-object: mislukt (No such file"), std::string::npos) << missing;
  EXPECT_EQ(report(1), missing);
}

}  // namespace
}  // namespace arcela::cmd::verify
