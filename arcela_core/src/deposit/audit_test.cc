#include "deposit/audit.h"

#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "base/text.h"
#include "crypto/vault_chunk.h"
#include "deposit/pack.h"
#include "format/csv.h"
#include "stream/output_file.h"
#include "system/path.h"
#include "testing.h"

namespace fs = std::filesystem;
using testing_support::md5sum;
using testing_support::random_text;
using testing_support::TempDir;
using testing_support::write_file;

namespace arcela_core::deposit {
namespace {

// A deposit as make leaves it, made by the core's own packing.
struct Made {
  fs::path object, list;
  SecretBytes key;
  std::string object_checksum, list_checksum;
  std::size_t rows = 0;
};

Made make_deposit(const fs::path& source, const fs::path& base) {
  Made made{.object = fs::path(base) += ".bin", .list = fs::path(base) += ".csv"};
  ::testing::internal::CaptureStdout();
  auto plan = plan_archive(source, std::time(nullptr), {}, {.checksums = true});
  auto archive = stream::OutputFile::create(fs::path(base) += ".zip");
  auto object = stream::OutputFile::create(made.object);
  auto list = stream::OutputFile::create(made.list);
  Result<SealedObject> sealed = fail("not packed");
  Result<WrittenList> written = fail("not packed");
  if (plan && archive && object && list) {
    sealed = write_sealed(*plan, *archive, *object, 1);
    if (sealed) written = write_list(*plan, *list);
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(sealed) << sealed.error().report();
  EXPECT_TRUE(written) << written.error().report();
  if (!sealed || !written) return made;
  EXPECT_TRUE(archive->commit() && object->commit() && list->commit());
  made.key = std::move(sealed->session_key);
  made.object_checksum = sealed->checksum;
  made.list_checksum = written->checksum;
  made.rows = written->rows;
  return made;
}

SecretBytes copy_of(std::span<const std::uint8_t> key) {
  SecretBytes copy(key.size());
  std::memcpy(copy.data(), key.data(), key.size());
  return copy;
}

struct Audited {
  Audit found;
  std::uint64_t last_read = 0, object_size = 0;
};

Audited run_audit(const fs::path& object, const fs::path& list, std::span<const std::uint8_t> key,
                  unsigned threads = 1) {
  Audited result;
  result.found = audit(
      object, list, [&]() -> Result<SecretBytes> { return copy_of(key); }, threads,
      [&](std::uint64_t read, std::uint64_t size) {
        result.last_read = read;
        result.object_size = size;
      });
  return result;
}

// The archive's files held against the list, as verify holds them: the
// list's rows begin with the source folder as given, the archive's names
// with its last name.
tree::compare::Comparison held_against_list(Audit& found) {
  EXPECT_GE(found.list_shared.size(), found.opened.files_shared.size());
  found.list->drop_leading(found.list_shared.size() - found.opened.files_shared.size());
  return tree::compare::compare(*found.list, *found.opened.files);
}

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(proj / "small", "small\n");
    write_file(proj / "sub" / "empty", "");
    // Three chunks of the object: one can be damaged with whole ones around it.
    write_file(proj / "sub" / "big", random_text(2 * crypto::vault::kChunkSize + 1000, 1));
  }

  TempDir dir;
  fs::path proj = dir / "proj";
};

TEST_F(AuditTest, GoodDepositShowsWhatWasPacked) {
  Made made = make_deposit(proj, dir / "deposit");
  ASSERT_EQ(made.rows, 3u);
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    auto [found, last_read, object_size] = run_audit(made.object, made.list, made.key, threads);
    ASSERT_TRUE(found.object);
    ASSERT_TRUE(found.object_checksum && *found.object_checksum);
    EXPECT_EQ(**found.object_checksum, made.object_checksum);
    EXPECT_EQ(**found.object_checksum, md5sum(made.object));
    ASSERT_TRUE(found.list_checksum);
    EXPECT_EQ(*found.list_checksum, made.list_checksum);
    EXPECT_EQ(*found.list_checksum, md5sum(made.list));
    EXPECT_TRUE(found.session_key);
    EXPECT_EQ(object_size, fs::file_size(made.object));
    EXPECT_EQ(last_read, object_size);  // read once, to the end

    const OpenedArchive& opened = found.opened;
    EXPECT_EQ(opened.decryption_error, std::nullopt);
    EXPECT_EQ(opened.archive_error, std::nullopt);
    EXPECT_TRUE(opened.warnings.empty());
    EXPECT_FALSE(opened.out_of_memory);
    EXPECT_EQ(opened.files_shared, std::vector<std::string>{"proj"});
    ASSERT_TRUE(found.list);
    ASSERT_TRUE(opened.files);
    EXPECT_EQ(opened.files->size(), 3u);
    auto comparison = held_against_list(found);
    EXPECT_TRUE(comparison.same()) << comparison.text();
    EXPECT_EQ(comparison.unmodified_count(), 3u);
  }
}

// The object of one deposit with the list of another made from the same
// folder after one file changed and one was added: the archive is sound and
// shows both differences.
TEST_F(AuditTest, ArchiveThatIsNotTheFileList) {
  Made before = make_deposit(proj, dir / "before");
  write_file(proj / "small", "changed\n");
  write_file(proj / "sub" / "added", "added\n");
  Made after = make_deposit(proj, dir / "after");
  auto [found, last_read, object_size] = run_audit(before.object, after.list, before.key);
  ASSERT_TRUE(found.object_checksum && *found.object_checksum);
  EXPECT_EQ(**found.object_checksum, before.object_checksum);
  EXPECT_EQ(*found.list_checksum, after.list_checksum);
  EXPECT_EQ(found.opened.decryption_error, std::nullopt);
  EXPECT_EQ(found.opened.archive_error, std::nullopt);
  ASSERT_TRUE(found.list);
  ASSERT_TRUE(found.opened.files);
  auto comparison = held_against_list(found);
  EXPECT_FALSE(comparison.same());
  EXPECT_EQ(comparison.modified, std::vector<std::string>{"proj/small"});
  EXPECT_EQ(comparison.removed, std::vector<std::string>{"proj/sub/added"});  // listed, not archived
  EXPECT_TRUE(comparison.added.empty());
  EXPECT_EQ(comparison.unmodified_count(), 2u);
}

// make on Windows writes each row's file as the whole path, joined with a
// backslash, from an absolute or a relative source: such a list holds the
// same files as the archive on any platform.
TEST_F(AuditTest, AListMadeOnWindowsHoldsTheSameFiles) {
  Made made = make_deposit(proj, dir / "deposit");
  auto rows = format::read_csv(made.list);
  ASSERT_TRUE(rows) << rows.error().report();
  for (const std::string top : {"C:\\work\\proj", ".\\proj"}) {
    SCOPED_TRACE(top);
    std::string csv = "folder,file,size,hash\n";
    for (const format::FileRow& row : *rows) {
      std::string below = row.folder.substr(proj.string().size());
      for (char& c : below)
        if (c == '/') c = '\\';
      std::string folder = top + below;
      csv += format::csv_row({.folder = folder, .file = folder + "\\" + row.file, .size = row.size, .hash = row.hash});
    }
    write_file(dir / "windows.csv", csv);
    auto [found, last_read, object_size] = run_audit(made.object, dir / "windows.csv", made.key);
    ASSERT_TRUE(found.list) << found.list.error().report();
    ASSERT_TRUE(found.opened.files);
    auto comparison = held_against_list(found);
    EXPECT_TRUE(comparison.same()) << comparison.text();
    EXPECT_EQ(comparison.unmodified_count(), 3u);
  }
}

// A damaged chunk, or a key that is not the object's, fails the decryption
// at the chunk it meets; the archive is then not judged, and the object's
// checksum is still taken over all of it.
TEST_F(AuditTest, DamagedChunkOrWrongKey) {
  Made made = make_deposit(proj, dir / "deposit");
  fs::path damaged = dir / "damaged.bin";
  fs::copy_file(made.object, damaged);
  testing_support::flip_byte(damaged, crypto::vault::kHeaderSize + crypto::vault::kSealedChunkSize + 100);
  SecretBytes wrong = copy_of(made.key);
  wrong.data()[0] ^= 1;
  struct Case {
    const char* name;
    fs::path object;
    std::span<const std::uint8_t> key;
    std::string error;
  };
  for (const Case& c :
       {Case{"damaged chunk", damaged, made.key, "Decryption error (chunk 2): Cipher bytes fail verification."},
        Case{"wrong key", made.object, wrong, "Decryption error (chunk 1): Cipher bytes fail verification."}}) {
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " thread(s)");
      auto [found, last_read, object_size] = run_audit(c.object, made.list, c.key, threads);
      EXPECT_EQ(found.opened.decryption_error, c.error);
      EXPECT_EQ(found.opened.archive_error, std::nullopt);
      EXPECT_FALSE(found.opened.files);
      EXPECT_TRUE(found.session_key);
      EXPECT_TRUE(found.list);
      ASSERT_TRUE(found.object_checksum && *found.object_checksum);
      EXPECT_EQ(**found.object_checksum, md5sum(c.object));
      EXPECT_EQ(last_read, object_size);
    }
  }
}

// Without a session key nothing is decrypted, and the rest is still read.
TEST_F(AuditTest, NoSessionKey) {
  Made made = make_deposit(proj, dir / "deposit");
  Audit found = audit(
      made.object, made.list, [] -> Result<SecretBytes> { return fail("no key here"); }, 1,
      [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(found.session_key);
  EXPECT_EQ(found.session_key.error().message(), "no key here");
  EXPECT_FALSE(found.opened.files);
  EXPECT_EQ(found.opened.decryption_error, std::nullopt);
  ASSERT_TRUE(found.object_checksum && *found.object_checksum);
  EXPECT_EQ(**found.object_checksum, made.object_checksum);
  EXPECT_TRUE(found.list);
}

// A list that names more than the object could hold fails at the row that
// shows it; the object is still opened.
TEST_F(AuditTest, ListLargerThanTheObjectCouldHold) {
  write_file(dir / "tiny" / "a", "a");
  Made tiny = make_deposit(dir / "tiny", dir / "tiny-deposit");
  write_file(dir / "one" / "big", random_text(100000, 2));
  Made one = make_deposit(dir / "one", dir / "one-deposit");
  auto [found, last_read, object_size] = run_audit(tiny.object, one.list, tiny.key);
  ASSERT_FALSE(found.list);
  EXPECT_EQ(found.list.error().message(), "de bestandenlijst beschrijft bij rij 1 (" +
                                              quote(system::path_text(dir / "one" / "big")) +
                                              ") al meer dan een depotobject van " +
                                              std::to_string(fs::file_size(tiny.object)) + " bytes kan bevatten");
  EXPECT_EQ(*found.list_checksum, one.list_checksum);
  ASSERT_TRUE(found.opened.files);
  EXPECT_EQ(found.opened.files->size(), 1u);
}

}  // namespace
}  // namespace arcela_core::deposit
