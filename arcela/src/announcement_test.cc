/*
 * Tests the announcement record through real files: the exact bytes of both JSON forms, what the
 * reader accepts, its error texts, failures of the file system, and the key stored as hexadecimal.
 * Most tests write into a temporary folder, read back through read_quietly() or read_error(), and
 * compare with sample() or a literal text. Parse errors are compared including line and column, so
 * a change in where the reader stops shows up here as well as a change in wording.
 */
#include "announcement.h"

#include <gtest/gtest.h>

#include "crypto/key.h"
#include "keys.h"
#include "testing.h"
#include "version.h"

namespace arcela::announcement {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// SUSPECTS stays empty and PLATFORM is that of the build, so tests that compare with a literal
// PLATFORM set it first. KEY is valid hexadecimal for two bytes.
Announcement sample() {
  Announcement a = Announcement::new_("proj", "2024-05-17 14:03:07.123 +02:00", "2.0.6");
  a.CERTIFICAAT = "notaris";
  a.CHECKSUM = "0123456789abcdef0123456789abcdef";
  a.DEPOT = "D-42";
  a.FILE_COUNT = 4;
  a.FINGERPRINT = "fedcba9876543210fedcba9876543210";
  a.KEY = "00ff";
  return a;
}

// Reads `path`, capturing what it prints.
Result<Announcement> read_quietly(const fs::path& path, std::string* printed = nullptr) {
  // GoogleTest allows one stdout capture at a time, so calls to this helper cannot be nested.
  testing::internal::CaptureStdout();
  auto result = Announcement::read(path);
  // Pushes buffered output into this capture before it is closed.
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  if (printed) *printed = out;
  return result;
}

// Reads a file holding `content`; the error message, or "ok".
std::string read_error(const std::string& content) {
  TempDir dir;
  testing_support::write_file(dir / "a.json", content);
  auto result = read_quietly(dir / "a.json");
  // "ok" lets a table of expected errors hold accepted input too.
  return result ? "ok" : result.error().message();
}

// Thirteen lines are the two braces and eleven members; the last brace has no line feed after it.
TEST(Announcement, NewRecordWritesThirteenLines) {
  TempDir dir;
  Announcement a = Announcement::new_("x", "t", "2.0.6");
  ASSERT_TRUE(a.write(dir / "x.json"));
  EXPECT_EQ(testing_support::read_file(dir / "x.json"),
            "{\n"
            "  \"BASE_NAME\": \"x\",\n"
            "  \"CERTIFICAAT\": \"\",\n"
            "  \"CHECKSUM\": \"\",\n"
            "  \"DEPOT\": \"\",\n"
            "  \"FILE_COUNT\": 0,\n"
            "  \"FINGERPRINT\": \"\",\n"
            "  \"KEY\": \"\",\n"
            "  \"SUSPECTS\": [],\n"
            "  \"TIME\": \"t\",\n"
            "  \"VERSION\": \"2.0.6\",\n"
            "  \"PLATFORM\": \"" + build_platform() + "\"\n"
            "}");
  EXPECT_EQ(a.PLATFORM, build_platform());
  EXPECT_EQ(Announcement::default_platform(), "Unknown");
  // A record built without new_() has no platform at all; "Unknown" is filled in only by the
  // reader.
  EXPECT_EQ(Announcement().PLATFORM, "");
}

TEST(Announcement, SuspectsLayoutAndEscapingInBothForms) {
  TempDir dir;
  Announcement a = sample();
  a.BASE_NAME = "a\"b\\c\td\xc3\xa9/\x7f\x01";
  a.SUSPECTS = {"s1", "s\n2"};
  // The largest 64-bit value, which a detour through a floating-point number would round.
  a.FILE_COUNT = 18446744073709551615u;
  a.PLATFORM = "linux x86_64";
  ASSERT_TRUE(a.write(dir / "a.json"));
  EXPECT_EQ(testing_support::read_file(dir / "a.json"),
            "{\n"
            "  \"BASE_NAME\": \"a\\\"b\\\\c\\td\xc3\xa9/\x7f\\u0001\",\n"
            "  \"CERTIFICAAT\": \"notaris\",\n"
            "  \"CHECKSUM\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"DEPOT\": \"D-42\",\n"
            "  \"FILE_COUNT\": 18446744073709551615,\n"
            "  \"FINGERPRINT\": \"fedcba9876543210fedcba9876543210\",\n"
            "  \"KEY\": \"00ff\",\n"
            "  \"SUSPECTS\": [\n"
            "    \"s1\",\n"
            "    \"s\\n2\"\n"
            "  ],\n"
            "  \"TIME\": \"2024-05-17 14:03:07.123 +02:00\",\n"
            "  \"VERSION\": \"2.0.6\",\n"
            "  \"PLATFORM\": \"linux x86_64\"\n"
            "}");
  // Same member order and escaping as the file form, without any space or line break between
  // tokens.
  EXPECT_EQ(a.compact(),
            "{\"BASE_NAME\":\"a\\\"b\\\\c\\td\xc3\xa9/\x7f\\u0001\",\"CERTIFICAAT\":\"notaris\","
            "\"CHECKSUM\":\"0123456789abcdef0123456789abcdef\",\"DEPOT\":\"D-42\","
            "\"FILE_COUNT\":18446744073709551615,\"FINGERPRINT\":\"fedcba9876543210fedcba9876543210\","
            "\"KEY\":\"00ff\",\"SUSPECTS\":[\"s1\",\"s\\n2\"],\"TIME\":\"2024-05-17 14:03:07.123 +02:00\","
            "\"VERSION\":\"2.0.6\",\"PLATFORM\":\"linux x86_64\"}");
}

TEST(Announcement, WriteReadWriteGivesTheSameRecordAndBytes) {
  TempDir dir;
  // A filled record, one with empty texts but a platform, and one with every text empty. The loop
  // variable is a copy because the elements of an initializer list are const and SUSPECTS is set
  // below.
  for (Announcement a : {sample(), Announcement::new_("", "", ""), Announcement()}) {
    // A three-byte UTF-8 character, an empty entry that must survive as an entry, and a quote that
    // needs escaping.
    a.SUSPECTS = {"\xe2\x82\xac", "", "q\"uote"};
    ASSERT_TRUE(a.write(dir / "1.json"));
    std::string printed;
    auto back = read_quietly(dir / "1.json", &printed);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, a);
    // The expected path is made canonical too, since the temporary folder may itself be reached
    // through a symbolic link.
    EXPECT_EQ(printed, "Reading announcement from " + fs::canonical(dir / "1.json").string() + "\n");
    ASSERT_TRUE(back->write(dir / "2.json"));
    EXPECT_EQ(testing_support::read_file(dir / "1.json"), testing_support::read_file(dir / "2.json"));
  }
}

TEST(Announcement, ReadTakesAnyOrderLayoutAndSkipsOtherMembers) {
  TempDir dir;
  Announcement a = sample();
  // The known keys stand in reverse order, among CRLF, tabs and spaces. EXTRA holds nested values
  // that must be skipped as a whole, and the escaped name in the last line decodes to "BASE",
  // which is not a known key either.
  std::string file =
      "\r\n{ \"PLATFORM\" : \"p\", \"VERSION\":\"2.0.6\",\"TIME\":\"2024-05-17 14:03:07.123 +02:00\",\n"
      "\t\"EXTRA\": {\"deep\": [1, 2.5, null, {\"x\": [true]}]},\"SUSPECTS\":[],\"KEY\":\"00ff\",\n"
      "\"FINGERPRINT\":\"fedcba9876543210fedcba9876543210\",\"FILE_COUNT\":4,\"DEPOT\":\"D-42\",\n"
      "\"CHECKSUM\":\"0123456789abcdef0123456789abcdef\",\"CERTIFICAAT\":\"notaris\",\"BASE_NAME\":\"proj\",\n"
      "\"\\u0042ASE\": 1 }  \n";
  testing_support::write_file(dir / "a.json", file);
  auto back = read_quietly(dir / "a.json");
  ASSERT_TRUE(back) << back.error().message();
  a.PLATFORM = "p";
  EXPECT_EQ(*back, a);
  // The compact form is made from the record: the extra members are gone.
  EXPECT_EQ(back->compact(), a.compact());
  ASSERT_TRUE(back->write(dir / "b.json"));
  // Skipped members are not carried along: writing the record again loses them.
  EXPECT_EQ(testing_support::read_file(dir / "b.json").find("EXTRA"), std::string::npos);
}

TEST(Announcement, MissingPlatformReadsAsUnknown) {
  TempDir dir;
  Announcement a = sample();
  std::string compact = a.compact();
  // Cutting at the comma before PLATFORM works because compact() puts that member last; the brace
  // closes the object again.
  std::string without = compact.substr(0, compact.find(",\"PLATFORM\"")) + "}";
  testing_support::write_file(dir / "a.json", without);
  auto back = read_quietly(dir / "a.json");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->PLATFORM, "Unknown");
  // The default becomes part of the record, so the compact text now has a member that the file did
  // not.
  EXPECT_NE(back->compact().find("\"PLATFORM\":\"Unknown\"}"), std::string::npos);
}

TEST(Announcement, ArrayFormOfTenOrElevenValues) {
  // The values from BASE_NAME to VERSION in declaration order, with the bracket left open so that
  // each case can add its own ending.
  const std::string ten =
      R"(["proj","notaris","0123456789abcdef0123456789abcdef","D-42",4,"fedcba9876543210fedcba9876543210",)"
      R"("00ff",[],"2024-05-17 14:03:07.123 +02:00","2.0.6")";
  TempDir dir;
  testing_support::write_file(dir / "10.json", ten + "]");
  testing_support::write_file(dir / "11.json", ten + ",\"p\"]");
  Announcement a = sample();
  a.PLATFORM = "Unknown";
  EXPECT_EQ(read_quietly(dir / "10.json").value(), a);
  a.PLATFORM = "p";
  EXPECT_EQ(read_quietly(dir / "11.json").value(), a);
  // The eleventh value ends at column 151, so the error points at the comma that announces a
  // twelfth.
  EXPECT_EQ(read_error(ten + ",\"p\",\"q\"]"), "trailing characters at line 1 column 152");
  // The count is that of the values present, and column 13 is the closing bracket.
  EXPECT_EQ(read_error(R"(["proj", "x"])"), "invalid length 2, expected struct Announcement with 11 elements at line 1 column 13");
  EXPECT_EQ(read_error("[]"), "invalid length 0, expected struct Announcement with 11 elements at line 1 column 2");
}

TEST(Announcement, ReadErrors) {
  // A valid file with one member's line replaced.
  auto with_line = [](std::string_view key, std::string_view line) {
    std::string file = "{\n";
    const char* keys[] = {"BASE_NAME", "CERTIFICAAT", "CHECKSUM", "DEPOT", "FILE_COUNT", "FINGERPRINT",
                          "KEY", "SUSPECTS", "TIME", "VERSION", "PLATFORM"};
    for (const char* k : keys) {
      // A value of the right type for each key, so that only the replaced line can cause an error.
      std::string value = std::string(k) == "FILE_COUNT" ? "0" : std::string(k) == "SUSPECTS" ? "[]" : "\"v\"";
      file += key == k ? std::string(line) : "  \"" + std::string(k) + "\": " + value;
      file += std::string(k) == "PLATFORM" ? "\n" : ",\n";
    }
    return file + "}";
  };
  struct Case { std::string content, error; };
  // A missing member is reported at the closing brace, a duplicate just after its second key, and
  // a wrong number at its last digit. Replacing TIME by a second KEY reports the duplicate,
  // because that is found while reading and absence only at the end. "{} {}" likewise reports the
  // missing field, since read_object() fails before finish() looks for trailing text.
  // with_line("", "") matches no key and so gives the complete valid file.
  for (const auto& c : std::vector<Case>{
           {with_line("KEY", "  \"OTHER\": \"v\""), "missing field `KEY` at line 13 column 1"},
           {with_line("BASE_NAME", "  \"X\": 1"), "missing field `BASE_NAME` at line 13 column 1"},
           {with_line("TIME", "  \"KEY\": \"again\""), "duplicate field `KEY` at line 10 column 8"},
           {with_line("FILE_COUNT", "  \"FILE_COUNT\": -1"), "invalid value: integer `-1`, expected u64 at line 6 column 18"},
           {with_line("FILE_COUNT", "  \"FILE_COUNT\": 1.5"), "invalid type: floating point `1.5`, expected u64 at line 6 column 19"},
           {with_line("FILE_COUNT", "  \"FILE_COUNT\": 18446744073709551615"), "ok"},
           {with_line("DEPOT", "  \"DEPOT\": 12"), "invalid type: integer `12`, expected a string at line 5 column 13"},
           {with_line("SUSPECTS", "  \"SUSPECTS\": [1]"), "invalid type: integer `1`, expected a string at line 9 column 16"},
           {with_line("SUSPECTS", "  \"SUSPECTS\": \"\""), "invalid type: string \"\", expected a sequence at line 9 column 16"},
           {with_line("PLATFORM", "  \"PLATFORM\": null"), "invalid type: null, expected a string at line 12 column 18"},
           {with_line("PLATFORM", "  \"OTHER\": [1, }"), "expected value at line 12 column 16"},
           {"\"text\"", "invalid type: string \"text\", expected struct Announcement at line 1 column 6"},
           {"", "EOF while parsing a value at line 1 column 0"},
           {"{", "EOF while parsing an object at line 1 column 1"},
           {"{}", "missing field `BASE_NAME` at line 1 column 2"},
           {"{} {}", "missing field `BASE_NAME` at line 1 column 2"},
           {with_line("", "") + "\n x", "trailing characters at line 14 column 2"},
       })
    EXPECT_EQ(read_error(c.content), c.error) << c.content;
}

TEST(Announcement, MissingFileFailsBeforePrinting) {
  TempDir dir;
  std::string printed;
  auto result = read_quietly(dir / "missing.json", &printed);
  ASSERT_FALSE(result);
  // The subject in front comes from read(); the rest is the system's text for error 2.
  EXPECT_EQ(result.error().message(),
            "Aanmeldbericht '" + (dir / "missing.json").string() + "': No such file or directory (os error 2)");
  EXPECT_EQ(printed, "");
}

TEST(Announcement, ReadingLineNamesTheCanonicalPathAlsoWhenParsingFails) {
  TempDir dir;
  // Broken JSON on purpose: the file opens, so the line is printed, and only then does parsing
  // fail.
  testing_support::write_file(dir / "real" / "a.json", "{");
  fs::create_directory_symlink(dir / "real", dir / "link");
  std::string printed;
  // Goes through the link, back up and through the link again; the printed path must hold neither
  // the link nor the "..".
  auto result = read_quietly(dir / "link" / ".." / "link" / "a.json", &printed);
  ASSERT_FALSE(result);
  EXPECT_EQ(printed, "Reading announcement from " + fs::canonical(dir / "real" / "a.json").string() + "\n");
}

TEST(Announcement, WriteFailureIsTheSystemsError) {
  TempDir dir;
  // The parent folders do not exist and write() does not create them. Unlike read(), it adds no
  // subject to the error.
  auto result = sample().write(dir / "no" / "such" / "a.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
}

TEST(Announcement, KeyTextOperations) {
  Announcement a;
  // Mixed case is accepted when decoding, while encode_key() below gives lower case.
  a.KEY = "0aFF";
  EXPECT_EQ(a.decode_key().value(), (arcela_core::Bytes{0x0a, 0xff}));
  a.KEY = "0aF";
  EXPECT_EQ(a.decode_key().error().message(), "Odd number of digits");
  a.KEY = "z0";
  EXPECT_EQ(a.decode_key().error().message(), "Invalid character 'z' at position 0");
  // The leading zero byte must keep both its digits, or the length of the key would change.
  a.encode_key(arcela_core::Bytes{0x00, 0xab, 0x7f});
  EXPECT_EQ(a.KEY, "00ab7f");
  a.BASE_NAME = "proj";
  EXPECT_EQ(a.get_file_name("bin"), "proj.bin");
  EXPECT_EQ(a.get_file("json"), fs::path("proj.json"));
}

TEST(Announcement, ObjectKeyWrapsAndUnwrapsTheSessionKey) {
  namespace key = arcela_core::crypto::key;
  auto notary = testing_support::test_keys(1);
  auto public_key = key::parse_public_key(testing_support::read_file(notary.public_key));
  auto private_key = key::read_private_key(notary.private_key);
  auto stranger = key::read_private_key(testing_support::test_keys(2).private_key);
  ASSERT_TRUE(public_key && private_key && stranger);
  arcela_core::Bytes session_key(32);
  // Distinct bytes from 0 to 217 (31 * 7), so a lost or swapped byte is noticed; nothing wraps at
  // 256.
  for (std::size_t i = 0; i < session_key.size(); ++i) session_key[i] = static_cast<std::uint8_t>(i * 7);

  Announcement a = sample();
  auto encrypted = a.encrypt_and_set_key(public_key->get(), session_key);
  ASSERT_TRUE(encrypted) << encrypted.error().message();
  // An RSA ciphertext is as long as the modulus: 512 bytes for a 4096-bit key, hence 1024 digits
  // in KEY.
  EXPECT_EQ(encrypted->size(), 512u);
  EXPECT_EQ(a.KEY, arcela_core::hex_encode(*encrypted));
  EXPECT_EQ(a.decrypt_key(private_key->get()).value(), session_key);
  // Without a key file name decrypt_key() returns the underlying error as it is; here only the
  // failure matters.
  EXPECT_FALSE(a.decrypt_key(stranger->get()));

  // Too long for RSA-OAEP under this key: the error, and KEY as it was.
  std::string before = a.KEY;
  // OAEP uses two hash lengths and two bytes of the 512, which leaves 446 with SHA-256, so 500
  // cannot fit. KEY is kept because encode_key() runs only after encryption succeeded.
  EXPECT_FALSE(a.encrypt_and_set_key(public_key->get(), arcela_core::Bytes(500)));
  EXPECT_EQ(a.KEY, before);

  // Makes 1025 digits. decrypt_key() decodes KEY before it uses the private key, so the
  // hexadecimal error comes out and not one of decryption.
  a.KEY += "0";
  EXPECT_EQ(a.decrypt_key(private_key->get()).error().message(), "Odd number of digits");
}

}  // namespace
}  // namespace arcela::announcement
