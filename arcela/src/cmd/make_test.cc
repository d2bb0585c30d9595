/*
 * Checks the making of a deposit without a call to the platform: the time text in several zones,
 * the closing report, and process() on small folders in a temporary directory. The process tests
 * share a fixture that supplies the output folder and a ready response and captures the printed
 * progress. One test follows a success down to the files on disk and the unwrapped key; the other
 * goes through failures at successively later steps and looks at what remains in the output
 * folder.
 */
#include "cmd/make.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "cmd/arguments.h"
#include "crypto/checksum.h"
#include "crypto/key.h"
#include "keys.h"
#include "testing.h"

namespace fs = std::filesystem;

namespace arcela::cmd::make {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs `body` with TZ set to `zone`, then gives the old TZ back.
template <class F>
void in_zone(const char* zone, F body) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text getenv points to. Afterwards old serves
  // only as a null test, so that a TZ that was unset is unset again and not left empty.
  std::string saved = old ? old : "";
  ::setenv("TZ", zone, 1);
  ::tzset();
  body();
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 100000 ns is no whole
// number of milliseconds but is 100 microseconds, hence ".000100". The offset is split after its
// sign is taken off: St. John's is -9000 s, so 9000 / 3600 = 2 and 9000 / 60 % 60 = 30 give
// "-02:30". Amsterdam in 1930 is 4772 s, which leaves 32 s and so a third part.
TEST(MakeTime, LocalTimeWithFractionAndOffset) {
  struct Case {
    const char* zone;
    std::time_t seconds;
    long nanos;
    const char* text;
  };
  // 1715947387 is 2024-05-17 12:03:07 UTC.
  for (const auto& c : std::vector<Case>{
           {"Europe/Amsterdam", 1715947387, 0, "2024-05-17 14:03:07 +02:00"},
           {"Europe/Amsterdam", 1715947387, 123000000, "2024-05-17 14:03:07.123 +02:00"},
           {"Europe/Amsterdam", 1715947387, 100000, "2024-05-17 14:03:07.000100 +02:00"},
           {"Europe/Amsterdam", 1715947387, 123456700, "2024-05-17 14:03:07.123456700 +02:00"},
           {"Europe/Amsterdam", 1715947387, 1, "2024-05-17 14:03:07.000000001 +02:00"},
           {"Europe/Amsterdam", 1705492987, 0, "2024-01-17 13:03:07 +01:00"},
           {"UTC", 1715947387, 999000000, "2024-05-17 12:03:07.999 +00:00"},
           {"America/St_Johns", 1715947387, 0, "2024-05-17 09:33:07 -02:30"},
           {"Asia/Kathmandu", 1715947387, 0, "2024-05-17 17:48:07 +05:45"},
           // Amsterdam kept its own mean time until 1937: seconds in the offset.
           {"Europe/Amsterdam", -1249214400, 0, "1930-06-01 13:19:32 +01:19:32"},
       }) {
    // format_time reads the zone of the process through localtime_r, so each case has to run with
    // TZ switched.
    in_zone(c.zone, [&] {
      EXPECT_EQ(format_time({.tv_sec = c.seconds, .tv_nsec = c.nanos}), c.text) << c.zone;
    });
  }
}

TEST(MakeReport, SevenLines) {
  // The report uses only these three fields; the rest can stay at their defaults.
  Announcement a;
  a.DEPOT = "DEPOT-42";
  a.CERTIFICAAT = "notaris-test";
  a.BASE_NAME = "proj";
  EXPECT_EQ(report(a),
            "Depot-object voor depot DEPOT-42 aangemaakt in 'proj.bin' en versleuteld met certificaat notaris-test'.\n"
            "    \n"
            "U kunt de inhoud van het depot-object inspecteren in 'proj.zip'.\n"
            "\n"
            "Om het depot-object ter deponering aan te bieden, volgt u de volgende stappen:\n"
            "1. plaats bestanden 'proj.bin' en 'proj.csv' in uw staging area\n"
            "2. dien het aanmeldbericht in met het commando: arcela send proj.json <private_key_file>");
}

class MakeProcess : public ::testing::Test {
 protected:
  TempDir dir;
  Arguments args;
  // The public half of test key pair 1, so the private half of the same pair can unwrap the KEY
  // that process() writes.
  api::MakeResponse response{"DEPOT-1", read_file(testing_support::test_keys(1).public_key), "notaris-test"};

  // The output folder lies beside the source folders, not inside them, so process() has no outputs
  // of its own to leave out of the archive.
  void SetUp() override { args.output_folder = dir / "out"; fs::create_directories(args.output_folder); }

  // Calls process() directly, which skips the request in run() and leaves the scan null. The
  // capture is ended before returning on success and error alike, because a second capture cannot
  // start while one is open.
  Result<Announcement> process(MakeArgs make_args, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    auto result = make_args.process(args, response);
    std::string captured = ::testing::internal::GetCapturedStdout();
    if (out) *out = captured;
    return result;
  }
};

TEST_F(MakeProcess, WritesTheFourFilesAndFillsTheAnnouncement) {
  write_file(dir / "proj" / "a.txt", "a");
  write_file(dir / "proj" / "sub" / "b.txt", "bb");
  write_file(dir / "proj" / "sub" / "c.txt", "ccc");
  std::string out;
  // The empty last component gives the path a trailing separator, which must not keep "proj" from
  // becoming the base name.
  auto a = process({"42", dir / "proj" / "", std::nullopt}, &out);
  ASSERT_TRUE(a) << a.error().report();
  fs::path o = args.output_folder;
  for (const char* ext : {".zip", ".bin", ".csv", ".json"}) EXPECT_TRUE(fs::exists(o / ("proj" + std::string(ext)))) << ext;
  EXPECT_EQ(a->BASE_NAME, "proj");
  EXPECT_EQ(a->FILE_COUNT, 2u);
  EXPECT_EQ(a->DEPOT, "DEPOT-1");
  EXPECT_EQ(a->CERTIFICAAT, "notaris-test");
  // Must change together with kVersion, which process() puts in the announcement.
  EXPECT_EQ(a->VERSION, "2.0.6");
  EXPECT_TRUE(a->SUSPECTS.empty());
  // Recomputed from the finished file, while process() took its value from the sealing step, so
  // the two must agree on the bytes under the final name.
  EXPECT_EQ(a->CHECKSUM, arcela_core::crypto::checksum::calculate_file_checksum(o / "proj.bin").value());
  EXPECT_EQ(a->FINGERPRINT, arcela_core::crypto::checksum::calculate_file_checksum(o / "proj.csv").value());
  EXPECT_EQ(a->KEY.size(), 1024u);
  // The object key opens with the notary's private key into a 32-byte key.
  auto notary = arcela_core::crypto::key::read_private_key(testing_support::test_keys(1).private_key);
  ASSERT_TRUE(notary);
  auto session_key = a->decrypt_key(notary->get());
  ASSERT_TRUE(session_key) << session_key.error().report();
  EXPECT_EQ(session_key->size(), 32u);
  // The file on disk is the announcement returned.
  auto read = Announcement::read(o / "proj.json");
  ASSERT_TRUE(read) << read.error().report();
  EXPECT_EQ(*read, *a);
  // Pins only the start of the output; the lines of later steps may change without failing here.
  EXPECT_TRUE(out.starts_with("Zipping files in '" + (o / "proj.zip").string() + "'\n   Adding directory: proj\n"))
      << out;
}

TEST_F(MakeProcess, FailuresAndWhatTheyLeaveBehind) {
  fs::path o = args.output_folder;
  auto exists = [&](const char* name) { return fs::exists(o / name); };

  // No name to derive: nothing is written.
  auto a = process({"42", ".", std::nullopt});
  // "." has no last name and no BASE_NAME was given, so process() stops before it builds an output
  // path.
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().message().starts_with("unable to derive base name from src folder\n")) << a.error().message();
  EXPECT_TRUE(fs::is_empty(o));

  // Only empty folders: found out before any output is created.
  fs::create_directories(dir / "empty" / "sub");
  // The subfolder is walked but does not count as a file, so plan.files() is still 0.
  a = process({"42", dir / "empty", std::nullopt});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "No files in source folder");
  EXPECT_TRUE(fs::is_empty(o));

  // A KEY that is not a public key stops after the archive and the depot
  // object were written: neither is put in place.
  write_file(dir / "proj" / "a.txt", "a");
  // Stays in the fixture for the rest of this test, so a case that needs a usable key belongs
  // above this line.
  response.KEY = "not a key";
  a = process({"42", dir / "proj", "given"});
  ASSERT_FALSE(a);
  EXPECT_FALSE(exists("given.zip") || exists("given.bin") || exists("given.csv") || exists("given.json"));
  // Goes further than the four names: an unfinished output left under another name would fail here
  // too.
  EXPECT_TRUE(fs::is_empty(o));
}

}  // namespace
}  // namespace arcela::cmd::make
