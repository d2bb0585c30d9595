#include "crypto/vault_stream.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "deposit/pack.h"
#include "testing.h"

namespace arcela_core::crypto::vault {
namespace {

namespace fs = std::filesystem;
using testing_support::capture_output;
using testing_support::random_text;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct Sealing {
  std::string out;
  std::string error;  ///< empty on success
  Sealed sealed;
};

// Packs `source` into `archive` while sealing it into `object`, as make does.
Sealing pack_and_seal(const fs::path& source, const fs::path& archive, const fs::path& object, unsigned threads) {
  Sealing run;
  run.out = capture_output([&] {
              auto out = stream::OutputFile::create(object);
              ASSERT_TRUE(out) << out.error().report();
              VaultStream sealing(*out, {}, threads);
              auto zipped = deposit::zip_dir(source, archive, 1700000000, {}, {.object = &sealing, .threads = threads});
              ASSERT_TRUE(zipped) << zipped.error().report();
              auto sealed = sealing.finish();
              if (sealed && out->commit())
                run.sealed = std::move(*sealed);
              else
                run.error = sealed ? "commit failed" : sealed.error().message();
            }).out;
  return run;
}

// One thread or several: the same lines, the same archive, and an object
// that opens to exactly that archive and has the checksum returned.
TEST(VaultStream, OneOrTwoThreadsSealTheArchiveAsWritten) {
  TempDir dir;
  write_file(dir / "proj" / "a.txt", "alpha");
  write_file(dir / "proj" / "sub" / "big", random_text(3 * 1048576 + 11, 5));
  write_file(dir / "proj" / "sub" / "mid", random_text(1048576 - 3, 6));
  std::vector<std::string> archives, outs;
  for (unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    fs::path zip = dir / ("t" + std::to_string(threads) + ".zip");
    fs::path bin = dir / ("t" + std::to_string(threads) + ".bin");
    Sealing run = pack_and_seal(dir / "proj", zip, bin, threads);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.sealed.checksum, testing_support::md5sum(bin));
    fs::path opened = dir / "opened.zip";
    capture_output([&] { ASSERT_TRUE(decrypt(run.sealed.key, bin, opened)); });
    archives.push_back(read_file(zip));
    EXPECT_TRUE(read_file(opened) == archives.back());
    outs.push_back(run.out);
  }
  EXPECT_TRUE(archives[0] == archives[1] && archives[0] == archives[2]);
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(outs[0], outs[2]);
  // Five chunks of an archive a little over 4 MiB, shown after the folders.
  EXPECT_TRUE(outs[0].ends_with("   Adding directory: proj/sub\n1 of 5MB\r2 of 5MB\r3 of 5MB\r4 of 5MB\r5 of 5MB\r"))
      << outs[0];
}

// An object that cannot be written does not stop the archive: its error
// comes when the sealing is finished, after the archive is complete.
TEST(VaultStream, ObjectErrorsWaitForTheArchive) {
  TempDir dir;
  write_file(dir / "proj" / "a.txt", std::string(2 * 1048576, 'a'));
  struct Case {
    fs::path object;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"/dev/full", "Schrijven naar '/dev/full' mislukt: No space left on device (os error 28)"}}) {
    for (unsigned threads : {1u, 2u, 5u}) {
      SCOPED_TRACE(c.object.string() + " " + std::to_string(threads));
      Sealing run = pack_and_seal(dir / "proj", dir / "proj.zip", c.object, threads);
      EXPECT_EQ(run.error, c.error);
      EXPECT_EQ(run.out, "   Adding directory: proj\n");  // the header failed: no chunk was begun
      EXPECT_EQ(testing_support::unzip_test(dir / "proj.zip"), 0);
    }
  }
}

// A failed archive leaves no object behind: its file is never committed.
TEST(VaultStream, AnObjectNotCommittedLeavesNothing) {
  TempDir dir;
  write_file(dir / "proj" / "a.txt", "a");
  {
    auto out = stream::OutputFile::create(dir / "proj.bin");
    ASSERT_TRUE(out);
    VaultStream sealing(*out);
    sealing.begin(100);
    sealing.write(std::vector<std::uint8_t>(10, 'x'));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace arcela_core::crypto::vault
