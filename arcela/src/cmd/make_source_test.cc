/*
 * Checks which source paths get resolved and how make's earlier outputs are recognised. The
 * recognition test packs and encrypts a one-file folder with the real code, then derives damaged
 * copies by changing single fields or lengths. Each copy goes through is_deposit_output, so a
 * change in what the packer or the encryption writes shows up here too. The byte helpers read and
 * write ZIP fields, which are little-endian.
 */
#include "cmd/make_source.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/vault.h"
#include "deposit/pack.h"
#include "testing.h"

namespace fs = std::filesystem;

namespace arcela::cmd::make {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(MakeSource, OnlyAFolderNamedThroughDotDotIsResolved) {
  TempDir dir;
  fs::create_directories(dir / "proj" / "sub");
  // Path comparison is by spelling, so the expected folder is made canonical: a temporary folder
  // reached through a link would otherwise differ from the resolved result.
  const fs::path proj = fs::canonical(dir / "proj");
  EXPECT_EQ(resolve_source(dir / "proj" / "sub" / ".."), proj);
  EXPECT_EQ(resolve_source(dir / "proj" / ".." / "proj"), proj);
  EXPECT_EQ(resolve_source(dir / "proj" / "sub" / "..."), dir / "proj" / "sub" / "...");  // a name, not a step up
  for (const fs::path& kept : {fs::path("."), fs::path("./proj"), fs::path("proj/./sub"), dir / "proj" / ""})
    EXPECT_EQ(resolve_source(kept), kept);
  EXPECT_EQ(resolve_source(dir / "missing" / ".."), dir / "missing" / "..");  // the walk reports it
}

// Overwrites two bytes in place, low byte first: 0100644 is 0x81A4 and is stored as A4 81. Both
// positions must already exist in the string.
void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Reads from the highest byte down; the unsigned cast keeps bytes from 0x80 up from being
// sign-extended into the value.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void append_le(std::string& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The same archive ended as one past 4 GiB is: the end record's offset of
// the central directory 0xFFFFFFFF, the ZIP64 end record and its locator
// before it saying where the directory is.
std::string with_zip64_end(const std::string& zip) {
  // The end record is exactly the last 22 bytes only because the archive has no comment.
  std::size_t end = zip.size() - 22;
  std::uint64_t central = u32_at(zip, end + 16), central_size = u32_at(zip, end + 12);
  std::string out = zip.substr(0, end);
  // Taken before anything is appended, since the locator below must point at the start of the
  // ZIP64 record.
  std::uint64_t end64 = out.size();
  append_le(out, 0x06064b50, 4);
  // The record's size leaves out its first 12 bytes: 56 - 12 = 44.
  append_le(out, 44, 8);
  append_le(out, 45, 2);
  append_le(out, 45, 2);
  // Eight zero bytes fill two 4-byte disk numbers, which puts the directory offset at byte 48,
  // where is_our_archive reads it.
  append_le(out, 0, 8);
  append_le(out, 1, 8);
  append_le(out, 1, 8);
  append_le(out, central_size, 8);
  append_le(out, central, 8);
  append_le(out, 0x07064b50, 4);
  append_le(out, 0, 4);
  append_le(out, end64, 8);
  append_le(out, 1, 4);
  std::string record = zip.substr(end);
  // Only the offset field is overwritten; this value is what sends is_our_archive to the locator.
  for (int i = 0; i < 4; ++i) record[16 + i] = '\xff';
  return out + record;
}

// make's own outputs are told from other files of the same names by their
// form; each damaged copy of one is another program's file.
TEST(MakeSource, AnEarlierDepositsOutputsAreToldByTheirForm) {
  TempDir dir;
  write_file(dir / "proj" / "a.txt", "a");
  ASSERT_TRUE(arcela_core::deposit::zip_dir(dir / "proj", dir / "ours.zip"));
  ASSERT_TRUE(arcela_core::crypto::vault::encrypt(dir / "ours.zip", dir / "ours.bin"));
  const std::string zip = read_file(dir / "ours.zip"), object = read_file(dir / "ours.bin");
  // The directory offset is at byte 16 of the 22-byte end record, thus 6 bytes before the end of
  // the file.
  const std::size_t central = u32_at(zip, zip.size() - 6);
  struct Case {
    std::string what, content;
    Output kind;
    bool ours;
  };
  // Takes the bytes by value, so each case damages a fresh copy and `zip` stays intact.
  auto edited = [](std::string bytes, std::size_t at, std::uint16_t value) {
    put_u16(bytes, at, value);
    return bytes;
  };
  const std::string announcement = "{\n  \"BASE_NAME\": \"dep\",\n  \"CERTIFICAAT\": \"notaris-test\",\n";
  // Each archive edit breaks one check. The mode sits at central + 40 because it is the upper half
  // of the 4-byte attributes at 38. An object of plaintext size S up to 1 MiB must be 32 + S + 16
  // bytes long, so one byte more or less fails.
  for (const Case& c : std::vector<Case>{
           {"our archive", zip, Output::archive, true},
           {"our archive past 4 GiB", with_zip64_end(zip), Output::archive, true},
           {"deflated", edited(zip, 8, 8), Output::archive, false},
           {"version 2.0", edited(zip, 4, 20), Output::archive, false},
           {"a data descriptor", edited(zip, 6, 8), Output::archive, false},
           {"a comment", edited(zip, zip.size() - 2, 1), Output::archive, false},
           {"made on Unix 2.0", edited(zip, central + 4, (3 << 8) | 20), Output::archive, false},
           {"mode 0644", edited(zip, central + 40, 0100644), Output::archive, false},
           {"an empty file", "", Output::archive, false},
           {"our object", object, Output::object, true},
           {"an object one byte longer", object + "x", Output::object, false},
           {"an object cut short", object.substr(0, object.size() - 1), Output::object, false},
           {"our file list", "folder,file,size,hash\nproj,a.txt,1,0cc175b9c0f1b6a831c399e269772661\n", Output::list,
            true},
           {"another table", "folder,file\n", Output::list, false},
           {"our announcement", announcement, Output::announcement, true},
           {"another deposit's", "{\n  \"BASE_NAME\": \"other\",\n  \"CERTIFICAAT\": \"notaris-test\",\n",
            Output::announcement, false},
           {"a package.json", "{\"name\": \"dep\"}", Output::announcement, false},
       }) {
    write_file(dir / "output", c.content);
    EXPECT_EQ(is_deposit_output(dir / "output", c.kind, "dep"), c.ours) << c.what;
  }
  // A link is never an output: outputs replace what held their name.
  fs::create_symlink(dir / "ours.zip", dir / "link.zip");
  EXPECT_FALSE(is_deposit_output(dir / "link.zip", Output::archive, "dep"));
  // The link's target passes under its own name, so the refusal above comes from the link and not
  // from the content.
  EXPECT_TRUE(is_deposit_output(dir / "ours.zip", Output::archive, "dep"));
}

}  // namespace
}  // namespace arcela::cmd::make
