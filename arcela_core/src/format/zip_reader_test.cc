/*
 * Runs the streaming ZIP reader against archives from the project's own writers and against
 * hand-built ones with chosen bytes changed, and pins the exact file list or error text. The build
 * helper lays out an archive from entries, patch overwrites single header fields in it, and read
 * turns the reader's result into rows of text that a test compares with those from row. Several
 * archives are read a second time through a source that gives only a few bytes per call, and the
 * outcome must not change. Byte offsets in the tests follow from the fixed header sizes: 30 bytes
 * for a local header, 46 for a central one and 22 for the end record, plus names, extra fields and
 * data.
 */
#include "format/zip_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "capture.h"
#include "crypto/checksum.h"
#include "deposit/pack.h"
#include "format/zip_writer.h"
#include "stream/byte_sink.h"
#include "testing.h"

namespace arcela_core::format {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// Appends the low bytes of value, least significant first, as ZIP stores its numbers. Higher bits
// are dropped without notice: le(out, 0x0102, 2) appends 02 01, and le(out, 65536, 2) appends two
// zero bytes.
void le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Computed apart from read_zip, so that the hash expected in a row does not come from the reader
// under test.
std::string md5(std::string_view text) {
  stream::BytesReader reader(text);
  return *crypto::checksum::calculate_reader_checksum(reader);
}

// CRC-32 of the uncompressed data, which is what both ZIP headers hold, also for a deflated entry.
std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Deflates in one call. The negative window size leaves out the zlib header and trailer, which ZIP
// entries do not have, and deflateBound makes the output large enough for Z_FINISH to complete
// without a loop. The buffer is then cut to the bytes really produced.
std::string raw_deflate(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One entry of a hand-built archive: what the headers say can differ from
// the data, to build broken archives.
struct Entry {
  std::string name;
  // The uncompressed content; build deflates it when method is 8. With another method the bytes go
  // in as they are, and only the header names the method.
  std::string data;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  bool zip64_sizes = false;  // sizes in a ZIP64 extra field of both headers
};

// With zip64_end the ZIP64 end record and its locator are written, and the counts and the central
// directory offset in the ordinary end record become marks (0xFFFF and 0xFFFFFFFF), even for a
// tiny archive.
struct Options {
  bool zip64_end = false;
  std::string comment;
};

// A whole archive as zip_dir lays it out: local headers with their data,
// central directory, end record (and the ZIP64 end forms when asked).
std::string build(const std::vector<Entry>& entries, const Options& options = {}) {
  std::string out, central;
  for (const Entry& e : entries) {
    std::string data = e.method == 8 ? raw_deflate(e.data) : e.data;
    std::string extra;
    if (e.zip64_sizes) {
      // Field id 1 and a length of 16, then the uncompressed size before the compressed one: 20
      // bytes in all. Both header forms get this same field.
      le(extra, 1, 2), le(extra, 16, 2), le(extra, e.data.size(), 8), le(extra, data.size(), 8);
    }
    // 0xFFFFFFFF marks a size whose real value stands in the ZIP64 extra field.
    std::uint32_t size32 = e.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.data.size());
    std::uint32_t compressed32 = e.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(data.size());
    // Taken before the local header is appended, since the central directory must point at the
    // header's first byte.
    std::uint64_t offset = out.size();
    // The fixed 30 bytes of the local header. The tests patch it by position: flags at 6, method
    // at 8, CRC-32 at 14, compressed size at 18, uncompressed size at 22.
    le(out, 0x04034b50, 4), le(out, 20, 2), le(out, e.flags, 2), le(out, e.method, 2), le(out, 0, 4);
    le(out, crc_of(e.data), 4), le(out, compressed32, 4), le(out, size32, 4);
    le(out, e.name.size(), 2), le(out, extra.size(), 2);
    out += e.name + extra + data;
    // The fixed 46 bytes of the central header, gathered apart because the directory follows the
    // last entry's data. Positions used by the tests: uncompressed size at 24, extra length at 30,
    // disk number at 34, internal attributes at 36, external attributes at 38, local header offset
    // at 42.
    le(central, 0x02014b50, 4), le(central, 0x031e, 2), le(central, 20, 2), le(central, e.flags, 2);
    le(central, e.method, 2), le(central, 0, 4), le(central, crc_of(e.data), 4), le(central, compressed32, 4);
    le(central, size32, 4), le(central, e.name.size(), 2), le(central, extra.size(), 2), le(central, 0, 2);
    // The Unix mode sits in the high half of the external attributes and leaves the low half 0;
    // strict mode refuses an entry whose low half is not.
    le(central, 0, 2), le(central, 0, 2), le(central, 0100755u << 16, 4), le(central, offset, 4);
    central += e.name + extra;
  }
  std::uint64_t central_offset = out.size();
  out += central;
  if (options.zip64_end) {
    std::uint64_t end64 = out.size();
    // The record's own size field says 44 of its 56 bytes, as it leaves out the 4-byte signature
    // and the 8-byte size field itself.
    le(out, 0x06064b50, 4), le(out, 44, 8), le(out, 45, 2), le(out, 45, 2), le(out, 0, 4), le(out, 0, 4);
    le(out, entries.size(), 8), le(out, entries.size(), 8), le(out, central.size(), 8), le(out, central_offset, 8);
    // The locator, 20 bytes, gives the offset of the ZIP64 end record and a total of 1 disk.
    le(out, 0x07064b50, 4), le(out, 0, 4), le(out, end64, 8), le(out, 1, 4);
  }
  le(out, 0x06054b50, 4), le(out, 0, 4);
  le(out, options.zip64_end ? 0xFFFF : entries.size(), 2), le(out, options.zip64_end ? 0xFFFF : entries.size(), 2);
  // The directory's size keeps its real value also with zip64_end; only the offset and the two
  // counts are marked.
  le(out, central.size(), 4), le(out, options.zip64_end ? 0xFFFFFFFF : central_offset, 4);
  le(out, options.comment.size(), 2);
  return out + options.comment;
}

// Hands out at most `step` bytes per read.
class TrickleReader : public stream::Reader {
 public:
  TrickleReader(std::string_view bytes, std::size_t step) : inner_(bytes), step_(step) {}
  // Shortening the span given to the inner reader is enough: a short read is valid, so the ZIP
  // reader has to gather a header or a name over several calls.
  Result<std::size_t> read(std::span<std::uint8_t> out) override { return inner_.read(out.first(std::min(out.size(), step_))); }

 private:
  stream::BytesReader inner_;
  std::size_t step_;
};

// "folder|file|size|md5" per entry, or the error.
std::vector<std::string> read(std::string_view archive, ZipLimits limits = {}, std::size_t step = SIZE_MAX) {
  // With the default step of SIZE_MAX nothing is shortened, and a read is as large as the caller
  // asks for.
  TrickleReader reader(archive, step);
  auto md5 = crypto::checksum::Md5::create();
  if (!md5) return {"error: " + md5.error().message()};
  auto list = read_zip(reader, *md5, limits);
  // A failure becomes one row starting with "error: ", so success and failure compare as the same
  // type. An archive without files gives no rows at all.
  if (!list) return {"error: " + list.error().message()};
  std::vector<std::string> rows;
  for (const auto& s : *list) rows.push_back(s.folder + "|" + s.file + "|" + std::to_string(s.size) + "|" + s.hash);
  return rows;
}

// Must build the same text as the loop in read, field for field, because the tests compare whole
// strings.
std::string row(std::string_view folder, std::string_view file, std::string_view data) {
  return std::string(folder) + "|" + std::string(file) + "|" + std::to_string(data.size()) + "|" + md5(data);
}

TEST(ZipReader, ReadsWhatZipDirWrites) {
  testing_support::TempDir dir;
  std::string big(300000, '\0');
  // The bytes repeat every 251 positions (0, 138, 25, ...), a prime length that no power-of-two
  // buffer is a multiple of. A block that is lost, doubled or swapped therefore shifts the pattern
  // and changes the MD5, which a constant fill would not show for swapped blocks.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  write_file(dir / "proj" / "a.txt", "alpha\n");
  write_file(dir / "proj" / "sub" / "caf\xc3\xa9.bin", big);
  write_file(dir / "proj" / "sub" / "empty", "");
  // An empty folder leaves no row in the list, so three files are expected below. Further down the
  // same folder is zipped by itself.
  fs::create_directories(dir / "proj" / "nothing");
  testing_support::capture_output([&] { ASSERT_TRUE(deposit::zip_dir(dir / "proj", dir / "proj.zip")); });
  std::string archive = read_file(dir / "proj.zip");
  auto rows = read(archive);
  // Sorted on both sides, so the test does not depend on the order in which zip_dir visits the
  // files.
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> expected = {row("proj", "a.txt", "alpha\n"), row("proj/sub", "caf\xc3\xa9.bin", big),
                                       row("proj/sub", "empty", "")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  // Block boundaries fall anywhere when the source gives little at a time.
  auto trickled = read(archive, {}, 7);
  std::sort(trickled.begin(), trickled.end());
  EXPECT_EQ(trickled, expected);
  ZipLimits exact;
  // The archive's own length is a sufficient total for stored entries, since their data is part of
  // it.
  exact.total = archive.size();
  EXPECT_EQ(read(archive, exact).size(), 3u);
  // What zip_dir writes is what strict mode takes.
  ZipLimits strict;
  strict.strict = true;
  auto strictly = read(archive, strict);
  std::sort(strictly.begin(), strictly.end());
  EXPECT_EQ(strictly, expected);
  // An archive without entries: the end record alone.
  testing_support::capture_output([&] { ASSERT_TRUE(deposit::zip_dir(dir / "proj" / "nothing", dir / "none.zip")); });
  EXPECT_EQ(read(read_file(dir / "none.zip")), std::vector<std::string>{});
}

TEST(ZipReader, ReadsDeflatedEntriesZip64FormsAndFolderEntries) {
  std::string text(100000, 'x');
  // Mixes forms that the lenient reader takes: a folder entry, which gives no row, deflated and
  // stored data, ZIP64 sizes on a tiny entry, ZIP64 end records and a comment. The run of 100000
  // equal bytes still has to stay within the limit of 1000 times its deflated size.
  std::string archive = build({{"p/", ""},
                               {"p/z.txt", text, 8},
                               {"p/s.txt", "stored", 0, 0, true},
                               {"./p/d.txt", "deflated, ZIP64 sizes", 8, 0, true}},
                              {.zip64_end = true, .comment = "made by hand"});
  std::vector<std::string> expected = {row("p", "z.txt", text), row("p", "s.txt", "stored"),
                                       row("./p", "d.txt", "deflated, ZIP64 sizes")};
  EXPECT_EQ(read(archive), expected);
  // Steps of 3 bytes split every 4-byte signature over two reads or more.
  EXPECT_EQ(read(archive, {}, 3), expected);
}

// Overwrites width bytes in place, so later offsets stay valid. The caller keeps at + width within
// the string; past its end, replace would lengthen the string or throw.
void patch(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  std::string le_bytes;
  le(le_bytes, value, width);
  bytes.replace(at, width, le_bytes);
}

TEST(ZipReader, RefusesBrokenAndHostileArchives) {
  const std::string good = build({{"p/a", "alpha"}, {"p/b", "beta"}});
  // The second header starts at 38 and the central directory at 75. With two central headers of 49
  // bytes and the end record of 22, the archive is 195 bytes long.
  const std::size_t second = 30 + 3 + 5;                 // offset of the second local header
  const std::size_t central = second + 30 + 3 + 4;       // offset of the central directory
  // Each call starts from an untouched copy of good, so the changes of one case do not reach
  // another.
  auto patched = [&](std::size_t at, std::uint64_t value, int width) {
    std::string bytes = good;
    patch(bytes, at, value, width);
    return bytes;
  };
  std::string deflated = build({{"p/d", std::string(1000, 'y'), 8}});
  std::string bigger = deflated;
  patch(bigger, 22, 999, 4);  // says 999 bytes, inflates to 1000
  std::string bad_deflate = deflated;
  // Byte 33 is the first of the deflate data, after the header and the name. The low three bits of
  // ff mean a final block of type 3, which deflate reserves.
  bad_deflate[30 + 3] = '\xff';  // an invalid block type
  // Full after 97 bytes, and the code that follows is no valid distance:
  // zlib reports that in the same call only when the input is at hand.
  const std::string overflow_then_damage(
      "PK\x03\x04\x14\0\0\0\x08\0\xec\x75\x29\x5d\x1c\x9f\xba\xdf\x10\0\0\0\x60\0\0\0\x07\0\0\0p/a.txt"
      "\x4b\xcc\xa2\x29\xc8\x48\xa3\xff\xff\xa3\xa4\xff\xff\xff\0\0",
      53);
  std::string late_central = good;
  // Offset 46 + 2 is the third letter of the first central name. Its length stays the same, so
  // only the comparison of names can fail.
  late_central[central + 46 + 2] = 'z';  // the central directory names p/z for p/a
  struct Case {
    std::string what, archive, error;
  };
  const std::string hostile = "name leaves the folder it is extracted into";
  // Some cases need more than one change to reach the intended check. For the end record count
  // both count fields become 3, so that they still agree with each other. Where the central
  // directory lists one entry, the second central signature is overwritten by the end record's and
  // the rest is cut to 22 bytes. In the last case the first four letters, "fold", read as a
  // little-endian number give 646c6f66.
  std::vector<Case> cases = {
      {"CRC-32", patched(14, 0x12345678, 4),
       "ZIP entry \"p/a\": CRC-32 d0e0396a of the data does not match 12345678 of the header"},
      {"data descriptor", patched(6, 8, 2), "ZIP entry \"p/a\": flags 0008 (encryption or a data descriptor) are not read"},
      {"encrypted", patched(6, 1, 2), "ZIP entry \"p/a\": flags 0001 (encryption or a data descriptor) are not read"},
      {"method", patched(8, 12, 2), "ZIP entry \"p/a\": compression method 12 is not read"},
      {"stored sizes differ", patched(18, 6, 4), "ZIP entry \"p/a\": stored entry with two different sizes"},
      {"inflates to more", bigger, "ZIP entry \"p/d\": inflates to more than its size"},
      {"inflates to more, then damaged", overflow_then_damage, "ZIP entry \"p/a.txt\": inflates to more than its size"},
      {"damaged deflate", bad_deflate, "ZIP entry \"p/d\": deflate data is damaged (invalid block type)"},
      {"cut in data", good.substr(0, 32 + 3), "ZIP entry \"p/a\": the archive ends inside its data"},
      {"cut in header", good.substr(0, 20), "ZIP archive ends inside a local header"},
      {"no end record", good.substr(0, central), "ZIP archive ends without its end record (after the archive)"},
      {"empty stream", "", "ZIP archive ends without its end record (after the first header)"},
      {"trailing byte", good + "!", "ZIP archive: bytes after the end record"},
      {"central names another", late_central, "ZIP entry \"p/a\": the central directory names another entry in its place"},
      {"central size", patched(central + 24, 6, 4), "ZIP entry \"p/a\": the central directory does not match the local header"},
      {"central offset", patched(central + 46 + 3 + 42, 0, 4),
       "ZIP entry \"p/b\": the central directory does not match the local header"},
      {"central lists one", patched(central + 46 + 3, 0x06054b50, 4).substr(0, central + 49 + 22),
       "ZIP archive: the central directory lists 1 of its 2 entries"},
      {"end record count", patched(good.size() - 12, 3, 2).replace(good.size() - 14, 1, "\x03"),
       "ZIP archive: the end record does not match the central directory"},
      {"no archive", std::string("folder,file,size,hash\n"), "ZIP archive: unexpected signature 646c6f66 at offset 0"},
  };
  // The name with a zero byte needs its explicit length, or the string would end at "a". The last
  // one is not valid UTF-8.
  for (const std::string& name : std::vector<std::string>{"../x", "/x", "a\\b", "C:x", "a/../b", "a/..", "", std::string("a\0b", 3), "\xff"}) {
    // An empty error means that only the start and the end of the message are compared, leaving
    // open how such a name is printed in between.
    cases.push_back({"name " + name, build({{name, "x"}}), ""});
  }
  for (const auto& c : cases) {
    auto rows = read(c.archive);
    // Stops here on any other count, because rows[0] is read below.
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(read(c.archive, {}, 3), rows) << c.what << ": the same error however the bytes come";
    if (c.error.empty())
      EXPECT_TRUE(rows[0].starts_with("error: ZIP entry ") && rows[0].ends_with(hostile)) << c.what << ": " << rows[0];
    else
      EXPECT_EQ(rows[0], "error: " + c.error) << c.what;
  }
}

// Forms other tools write and the lenient reader takes, which strict mode
// refuses, naming the entry.
TEST(ZipReader, StrictModeRefusesWhatZipDirNeverWrites) {
  struct Case {
    std::string what, archive, error;
    // Counts files, not entries: the archive with a folder entry has two entries but lists one
    // file.
    std::size_t lenient_files;  // what the lenient reader lists
  };
  // Each archive is well formed, and what sets it apart is the one form that strict mode refuses.
  // For "p/a" with "p/a/b", the first name would have to be a file and a folder at once when
  // extracted.
  const std::vector<Case> cases = {
      {"deflated", build({{"p/d", "text", 8}}), "ZIP entry \"p/d\": compression method 8: only stored entries are accepted", 1},
      {"folder entry", build({{"p/", ""}, {"p/a", "x"}}), "ZIP entry \"p/\": a folder entry is not accepted", 1},
      {"repeated name", build({{"p/a", "x"}, {"p/a", "y"}}), "ZIP entry \"p/a\": another entry has the same name", 2},
      {"one name spelt two ways", build({{"p/a", "x"}, {"p/./a", "y"}}), "ZIP entry \"p/./a\": has a \".\" component", 2},
      {"a name without its UTF-8 flag", build({{"p/caf\xc3\xa9", "x"}}),
       "ZIP entry \"p/caf\xc3\xa9\": a name that is not ASCII needs the UTF-8 flag (bit 11)", 1},
      {"file and folder", build({{"p/a", "x"}, {"p/a/b", "y"}}),
       "ZIP entry \"p/a/b\": its folder \"p/a\" is a file of another entry", 2},
      {"archive comment", build({{"p/a", "x"}}, {.comment = "c"}), "ZIP archive: an archive comment is not accepted", 1},
      {"other flags", build({{"p/a", "x", 0, 2}}), "ZIP entry \"p/a\": flags 0002 are not accepted", 1},
  };
  ZipLimits strict;
  strict.strict = true;
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.archive).size(), c.lenient_files) << c.what << ": the lenient reader takes it";
    EXPECT_EQ(read(c.archive, strict), std::vector<std::string>{"error: " + c.error}) << c.what;
    EXPECT_EQ(read(c.archive, strict, 3), read(c.archive, strict)) << c.what;
  }
  // A name Windows cannot hold is taken, and told.
  std::vector<std::string> told;
  // Set only now, after the cases above have run. The callback collects remarks and does not stop
  // the reader: all five files are still listed, and three are remarked on.
  strict.warn = [&](std::string_view name, std::string_view why) { told.push_back(std::string(name) + ": " + std::string(why)); };
  // 0x800 is bit 11, the UTF-8 flag, without which strict mode would refuse the two accented
  // names. One spells the letter as a single code point, the other as "e" with a combining accent.
  EXPECT_EQ(read(build({{"p/aux.c", "x"}, {"p/b", "y"}, {"p/B", "z"}, {"p/\xc3\xa9", "n", 0, 0x800},
                        {"p/e\xcc\x81", "d", 0, 0x800}}),
                 strict)
                .size(),
            5u);
  // Of two names that clash, the later entry is the one reported, as the earlier one had nothing
  // to clash with when it was read.
  EXPECT_EQ(told, (std::vector<std::string>{"p/aux.c: \"aux.c\" is op Windows een gereserveerde naam",
                                            "p/B: verschilt alleen in hoofdletters van een andere naam",
                                            "p/e\xcc\x81: is na Unicode-normalisatie (NFC) gelijk aan een andere naam"}));
}

// Other tools' archives may be deflated, but not by a ratio that only a
// stream made to exhaust its reader has: refused at the header.
TEST(ZipReader, RefusesAnEntryThatInflatesMoreThanAThousandTimes) {
  std::string data(100000, 'z');
  std::string archive = build({{"p/bomb", data, 8}});
  // The same function and input as in build, so this is the compressed size that the header holds.
  std::uint64_t compressed = raw_deflate(data).size();
  // The smallest size over the limit: exactly 1000 times the compressed size would still be
  // allowed.
  std::string claim = std::to_string(1000 * compressed + 1);
  // Changes the uncompressed size in the local header and in the central one, so the two keep
  // agreeing. The second position is counted from the end: the end record, then the only central
  // header with its 6-byte name, then 24 into it.
  for (std::size_t at : {std::size_t{22}, archive.size() - 22 - 46 - 6 + 24}) patch(archive, at, 1000 * compressed + 1, 4);
  EXPECT_EQ(read(archive), std::vector<std::string>{"error: ZIP entry \"p/bomb\": inflates to " + claim + " bytes from " +
                                                    std::to_string(compressed) + ", more than 1000 times its stored size"});
}

TEST(ZipReader, LimitsBoundWhatAnArchiveCanCost) {
  std::string three = build({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  ZipLimits two;
  // The third entry is the one refused; two would still fit.
  two.max_entries = 2;
  EXPECT_EQ(read(three, two), std::vector<std::string>{"error: ZIP archive: more than 2 entries"});
  ZipLimits short_names;
  // The name has 11 bytes. The message gives its entry number and length instead of the name
  // itself.
  short_names.max_name = 8;
  EXPECT_EQ(read(build({{"p/123456789", "x"}}), short_names),
            std::vector<std::string>{"error: ZIP archive: entry 1 has a name of 11 bytes"});
  // A header that claims more data than the stream holds is refused before
  // any of it is read.
  std::string claims = build({{"a", "1"}});
  // Both sizes get the same value, 1073741824, or the check for a stored entry with two different
  // sizes could answer first.
  patch(claims, 18, 1u << 30, 4);
  patch(claims, 22, 1u << 30, 4);
  ZipLimits total;
  // The whole archive is 101 bytes, far less than the entry claims, so the claim alone is enough
  // to refuse it.
  total.total = claims.size();
  EXPECT_EQ(read(claims, total), std::vector<std::string>{"error: ZIP entry \"a\": 1073741824 bytes of data, more than the archive holds"});
}

struct Collected : stream::ByteSink {
  std::string bytes;
  Status put(std::span<const std::uint8_t> more) override {
    bytes.append(more.begin(), more.end());
    return {};
  }
};

// What ZipWriter writes for `count` entries p/<i> of `data` each.
std::string written(std::size_t count, const std::string& data) {
  testing_support::TempDir dir;
  write_file(dir / "f", data);
  // A fixed time keeps the bytes independent of the day the test runs.
  auto writer = ZipWriter::open(DosTime::utc(1700000000));
  // Every entry takes its data from the same file, so even 65536 entries need only one file on
  // disk.
  for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(writer->add("p/" + std::to_string(i), (dir / "f").string(), data.size()));
  Collected sink;
  EXPECT_TRUE(writer->write(sink));
  return sink.bytes;
}

// The archive's trailer as make writes it, each field changed in turn: the
// forms a reader that finds the central directory from the end could take
// for another archive. Strict mode refuses each, naming the field; the
// lenient reader refuses those no single-disk writer makes.
TEST(ZipReader, TheTrailerIsHeldToWhatMakeWrites) {
  const std::string small = written(3, "abc");  // no ZIP64 records
  // More entries than the end record counts: the ZIP64 end record (at 98
  // from the end, 56 bytes), its locator (at 42, 20 bytes), the end record.
  const std::string many = written(65536, "");
  const std::string most = written(65535, "x");  // the count is 0xFFFF and needs no ZIP64
  ZipLimits strict;
  strict.strict = true;
  // The unchanged archives must pass first; only then does a refusal below show that the changed
  // field caused it.
  ASSERT_EQ(read(small, strict).size(), 3u);
  ASSERT_EQ(read(many, strict).size(), 65536u);
  ASSERT_EQ(read(most, strict).size(), 65535u);
  // Here back counts from the end of the archive. A field at offset f of the end record has back =
  // 22 - f: 18 is the disk number, 16 the disk of the central directory, 14 the entries on this
  // disk, 10 the directory's size. In the ZIP64 records it is 98 - f and 42 - f.
  auto at_end = [](const std::string& archive, std::size_t back, std::uint64_t value, int width) {
    std::string bytes = archive;
    patch(bytes, bytes.size() - back, value, width);
    return bytes;
  };
  const std::size_t central = 3 * (30 + 3 + 3);  // where the small archive's central directory starts
  // Here at counts from the start of the central directory; adding 46 + 3 moves on to the second
  // header, that of p/1.
  auto in_central = [&](std::size_t at, std::uint64_t value, int width) {
    std::string bytes = small;
    patch(bytes, central + at, value, width);
    return bytes;
  };
  // The small archive with the ZIP64 records make writes for large ones.
  std::string small64 = small.substr(0, small.size() - 22);
  le(small64, 0x06064b50, 4), le(small64, 44, 8), le(small64, 45, 2), le(small64, 45, 2), le(small64, 0, 8);
  le(small64, 3, 8), le(small64, 3, 8), le(small64, 3 * (46 + 3), 8), le(small64, central, 8);
  // The locator points to small.size() - 22, which is 255: the place where the end record stood
  // and the ZIP64 record now starts.
  le(small64, 0x07064b50, 4), le(small64, 0, 4), le(small64, small.size() - 22, 8), le(small64, 1, 4);
  small64 += small.substr(small.size() - 22);
  // The large one without them.
  std::string many32 = many.substr(0, many.size() - 98) + many.substr(many.size() - 22);
  // A central header with an extra field: its length, the central
  // directory's size in the end record and the field itself.
  auto with_central_extra = [&](const std::string& extra) {
    // The field goes in after the first header's name. The directory's start does not move, so the
    // offset in the end record stays right, but its size must grow: 3 * 49 + 12 = 159 for the
    // field used below. That patch counts from the end, so the insertion does not disturb it.
    std::string bytes = small;
    patch(bytes, central + 30, extra.size(), 2);
    bytes.insert(central + 46 + 3, extra);
    patch(bytes, bytes.size() - 10, 3 * (46 + 3) + extra.size(), 4);
    return bytes;
  };
  std::string zip64_padding;
  // Id 1, length 8 and eight zero bytes: a well-formed field of 12 bytes, although nothing in the
  // header is marked as needing it.
  le(zip64_padding, 1, 2), le(zip64_padding, 8, 2), le(zip64_padding, 0, 8);
  struct Case {
    std::string what, archive, strict;
    std::string lenient;  // empty: the lenient reader takes it
  };
  // Stands in the lenient column when both modes must give the same message; no real message has
  // this text.
  const std::string both = "same";
  // Marked disk fields of 0xFFFF appear twice: the lenient reader takes them where ZIP64 records
  // hold the real values and refuses them where there are none. In the case with junk, the four
  // letters are read as a signature, which gives 6b6e756a at offset 108, the old start of the
  // directory.
  const std::vector<Case> cases = {
      {"end record: disk number", at_end(small, 18, 1, 2), "ZIP archive: the end record's disk number 1 is not accepted (only 0)", both},
      {"end record: disk of the central directory", at_end(small, 16, 1, 2),
       "ZIP archive: the end record's disk of the central directory 1 is not accepted (only 0)", both},
      {"end record: entries on this disk", at_end(small, 18 - 4, 2, 2),
       "ZIP archive: the end record's 2 entries on this disk are not its 3 in all", both},
      {"end record: marks where the values fit", at_end(many, 10, 0xFFFFFFFF, 4),
       "ZIP archive: the end record does not match the central directory"},
      {"bytes after the end record", small + "PK\x05\x06", "ZIP archive: bytes after the end record", both},
      {"data before the central directory", small.substr(0, central) + "junk" + small.substr(central),
       "ZIP archive: bytes between the last entry's data and the central directory (signature 6b6e756a at offset 108)", both},
      {"ZIP64 records the archive does not need", small64,
       "ZIP archive: a ZIP64 end record, which only an archive of more than 65535 entries or 4 GiB needs"},
      {"no ZIP64 records where the archive needs them", many32,
       "ZIP archive: no ZIP64 end record, which an archive of more than 65535 entries or 4 GiB needs",
       "ZIP archive: the end record does not match the central directory"},
      {"ZIP64 end record: extensible data", at_end(many, 98 - 4, 45, 8),
       "ZIP archive: the ZIP64 end record's size 45 is not accepted (only 44: no extensible data)", both},
      {"ZIP64 end record: versions", at_end(many, 98 - 12, 63, 2),
       "ZIP archive: the ZIP64 end record's versions 63 (made by) and 45 (needed) are not accepted (only 45 and 45)"},
      {"ZIP64 end record: disk number", at_end(many, 98 - 16, 1, 4),
       "ZIP archive: the ZIP64 end record's disk number 1 is not accepted (only 0)", both},
      {"ZIP64 end record: disk of the central directory", at_end(many, 98 - 20, 2, 4),
       "ZIP archive: the ZIP64 end record's disk of the central directory 2 is not accepted (only 0)", both},
      {"ZIP64 end record: entries on this disk", at_end(many, 98 - 24, 7, 8),
       "ZIP archive: the ZIP64 end record's 7 entries on this disk are not its 65536 in all", both},
      {"locator: disk of the ZIP64 end record", at_end(many, 42 - 4, 1, 4),
       "ZIP archive: the ZIP64 locator's disk of the ZIP64 end record 1 is not accepted (only 0)", both},
      {"locator: no disk", at_end(many, 42 - 16, 0, 4), "ZIP archive: the ZIP64 locator's total disks 0 is not accepted (only 1)", both},
      {"locator: two disks", at_end(many, 42 - 16, 2, 4), "ZIP archive: the ZIP64 locator's total disks 2 is not accepted (only 1)", both},
      {"central header: disk number", in_central(34, 1, 2), "ZIP entry \"p/0\": disk number 1 is not accepted (only 0)", both},
      {"central header: internal attributes", in_central(46 + 3 + 36, 1, 2),
       "ZIP entry \"p/1\": internal attributes 0001 are not accepted"},
      {"central header: low external attributes", in_central(38, 0x20, 2),
       "ZIP entry \"p/0\": external attributes 0020 in the low half are not accepted"},
      {"central header: an unused ZIP64 field", with_central_extra(zip64_padding),
       "ZIP entry \"p/0\": an extra field of 12 bytes where 0 values are marked 0xFFFFFFFF is not accepted"},
      {"local header: ZIP64 sizes", build({{"p/s", "stored", 0, 0, true}}),
       "ZIP entry \"p/s\": an extra field in the local header is not accepted"},
      {"end record: disk fields marked in a ZIP64 archive", at_end(at_end(many, 18, 0xFFFF, 2), 16, 0xFFFF, 2),
       "ZIP archive: the end record's disk number 65535 is not accepted (only 0)"},
      {"end record: disk fields marked without ZIP64", at_end(small, 18, 0xFFFF, 2),
       "ZIP archive: the end record's disk number 65535 is not accepted (only 0)", both},
      {"archive comment holding an end record", build({{"p/a", "x"}}, {.comment = "PK\x05\x06"}),
       "ZIP archive: an archive comment is not accepted", "ZIP archive: the archive comment holds an end record's signature"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.archive, strict), std::vector<std::string>{"error: " + c.strict}) << c.what;
    EXPECT_EQ(read(c.archive, strict, 5), read(c.archive, strict)) << c.what;
    // Default limits, so this is the lenient reading. It is compared in one of three ways: no
    // error, the strict message, or a message of its own.
    auto lenient = read(c.archive);
    if (c.lenient.empty())
      EXPECT_FALSE(!lenient.empty() && lenient[0].starts_with("error: ")) << c.what << ": " << lenient[0];
    else
      EXPECT_EQ(lenient, std::vector<std::string>{"error: " + (c.lenient == both ? c.strict : c.lenient)}) << c.what;
  }
}

// A digest that takes nothing: the archive below is 4 GiB of zeros.
struct NoDigest : stream::Digest {
  Status update(std::span<const std::uint8_t>) override { return {}; }
  // As long as an MD5 in hex. The test does not look at the hash, so nothing depends on its value.
  Result<std::string> finish() override { return std::string(32, '0'); }
};

// Past 4 GiB make writes the ZIP64 offset field for an entry that starts
// at 0xFFFFFFFF or beyond, and the ZIP64 end records: strict mode takes that
// archive, streamed from the writer through a pipe (a sparse file keeps the
// disk out of it).
TEST(ZipReader, StrictModeTakesWhatMakeWritesPast4GiB) {
  testing_support::TempDir dir;
  // p/big's header and name take 35 bytes: p/a starts at exactly
  // 0xFFFFFFFF, the one offset that is both a value and the mark, p/b above.
  const std::uint64_t big = 0xFFFFFFFFu - 35;
  { std::ofstream(dir / "big"); }
  // The file has to exist before it can be resized, which the line above sees to.
  fs::resize_file(dir / "big", big);
  write_file(dir / "a", std::string(300, 'a'));
  write_file(dir / "b", "b");
  auto writer = ZipWriter::open(DosTime::utc(1700000000));
  ASSERT_TRUE(writer->add("p/big", (dir / "big").string(), big));
  ASSERT_TRUE(writer->add("p/a", (dir / "a").string(), 300));
  ASSERT_TRUE(writer->add("p/b", (dir / "b").string(), 1));
  ASSERT_EQ(writer->data_offset(1), std::uint64_t{0xFFFFFFFF} + 30 + 3);  // p/a's data, after its header
  // p/b's header starts 333 bytes after p/a's: 30 for the header, 3 for the name and 300 of data.
  ASSERT_GT(writer->data_offset(2), 0xFFFFFFFFu);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // fewer, larger copies
  stream::UniqueFd read_end(ends[0]);
  struct PipeSink : stream::ByteSink {
    stream::UniqueFd fd;
    Status put(std::span<const std::uint8_t> bytes) override { return stream::write_all(fd.get(), bytes); }
  } sink;
  sink.fd = stream::UniqueFd(ends[1]);
  Status written;
  // Writing needs its own thread: a pipe holds a limited number of bytes, so write blocks until
  // the reader below takes some. On one thread the two would wait for each other.
  std::thread writing([&] {
    written = writer->write(sink);
    // Closes the write end, which is what lets the reader see the end of the stream. While it
    // stayed open, the draining loop below would wait forever.
    sink.fd = stream::UniqueFd();
  });
  stream::FileReader reader(std::move(read_end));
  NoDigest digest;
  ZipLimits strict;
  strict.strict = true;
  auto list = read_zip(reader, digest, strict);
  // The writer ends only once its bytes are taken, also after an error.
  std::vector<std::uint8_t> rest(1 << 16);
  while (true) {
    auto n = reader.read(rest);
    if (!n || *n == 0) break;
  }
  // Joined before the first assertion that can leave the test, since destroying a thread that is
  // still joinable ends the process. The join also makes it valid to read the status that the
  // thread stored, without a lock.
  writing.join();
  // The writer's status comes first: if writing failed, an error from the reader would only be its
  // consequence.
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].size, big);
  EXPECT_EQ((*list)[1].size, 300u);
  EXPECT_EQ((*list)[2].file, "b");
}

}  // namespace
}  // namespace arcela_core::format
