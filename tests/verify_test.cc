// verify through the built program: a deposit that make wrote against the
// test platform passes; each kind of damage fails with its check named, and
// nothing decrypted is left on disk.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture.h"
#include "crypto/encrypt.h"
#include "crypto/vault.h"
#include "deposit.h"
#include "forged_zip.h"
#include "base/hex.h"
#include "keys.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Runs verify against copies of one good deposit, mostly after damaging them, and compares exit
// code, output and leftover files with what each change should give. The deposit is made once for
// the whole suite, and each test starts from its own copy of it in `in`, beside the notary's
// private key. The helpers change the announcement, the file list or the sealed object on disk and
// mostly announce matching checksums, so that a run gets past the earlier checks and reaches the
// one under test. Tests that loop over cases empty both folders and call SetUp again before each
// one, so damage never adds up.
struct Made {
  TempDir dir;
  fs::path made = dir / "made";
};
// Null outside the suite's run. A pointer rather than a plain object, so that the folder is
// created when the suite starts and removed when it ends, not at program start and exit.
Made* deposit = nullptr;

// In the order the program runs and prints them. The JSON test compares them by index, and the
// damage test takes each name before the failing one as a check that must have passed, so a new
// check has to be put in at its own place.
const char* const kCheckNames[] = {"checksum depot-object", "checksum bestandenlijst", "sessiesleutel", "ontsleuteling",
                                   "archief", "vergelijking met bestandenlijst", "aantal bestanden"};

class Verify : public ::testing::Test {
 protected:
  // Tests only read from this deposit: they copy its files or load its proj.zip, so one run of
  // make can serve them all without one test affecting the next.
  static void SetUpTestSuite() {
    deposit = new Made;
    auto r = make_test_deposit(deposit->dir.path(), deposit->made);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete deposit;
    deposit = nullptr;
  }

  TempDir dir;
  fs::path in = dir / "in";
  fs::path out = dir / "out";
  // Also called by hand from the tests that loop over cases. copy_file throws when the target
  // exists, so `in` has to be removed before a second call; create_directories then makes both
  // folders again.
  void SetUp() override {
    ASSERT_NE(deposit, nullptr);
    fs::create_directories(in);
    fs::create_directories(out);
    for (const char* ext : {".bin", ".csv", ".json"})
      fs::copy_file(deposit->made / ("proj" + std::string(ext)), in / ("proj" + std::string(ext)));
    // No command line here names the key: the program takes it from the input folder, and the
    // passing test expects this path in its output. The case with another notary's key overwrites
    // this same file.
    fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key");
  }
  // The folder options come before the subcommand and `args` after it. Paths go through native()
  // here and in the expected texts, so both have the form the program prints.
  RunResult verify(std::vector<std::string> args) {
    std::vector<std::string> all = {"--input-folder", native(in), "--output-folder", native(out), "verify"};
    all.insert(all.end(), args.begin(), args.end());
    return run_arcela(all);
  }

  nlohmann::json announcement() { return nlohmann::json::parse(read_file(in / "proj.json")); }
  void set_announcement(const nlohmann::json& json) { write_file(in / "proj.json", json.dump(2)); }
  // Reads and writes the file on each call, so several changes to one announcement add up.
  void set(const std::string& key, const nlohmann::json& value) {
    auto json = announcement();
    json[key] = value;
    set_announcement(json);
  }

  // Rewrites the file list line by line and announces its new checksum.
  void edit_list(const std::function<void(std::vector<std::string>&)>& edit, int count_change = 0) {
    // getline drops each line's newline and the join below puts one back, so the list ends in a
    // newline even when the edit appended rows.
    std::istringstream text(read_file(in / "proj.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    edit(lines);
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    write_file(in / "proj.csv", joined);
    auto json = announcement();
    // Taken after the list is written, because md5sum reads the file. With a matching checksum the
    // run passes "checksum bestandenlijst" and the edit shows up only in the comparison.
    json["FINGERPRINT"] = md5sum(in / "proj.csv");
    // Changed by a difference rather than set to the number of rows, because FILE_COUNT is one
    // less than the files listed: 3 files go with 2. An edit that adds or drops a row passes +1 or
    // -1, to keep the count check out of the result.
    json["FILE_COUNT"] = json["FILE_COUNT"].get<int>() + count_change;
    set_announcement(json);
  }
  // The character before the name, a comma or a backslash, keeps a name from matching the tail of
  // a longer one. The result refers into `lines`, so it is valid only until rows are added or
  // removed.
  std::string& row_of(std::vector<std::string>& lines, const std::string& file) {
    // A list made on Windows holds the whole path in the file field.
    for (auto& line : lines)
      if (line.find("," + file + ",") != std::string::npos || line.find("\\" + file + ",") != std::string::npos)
        return line;
    ADD_FAILURE() << file << " has no row";
    // ADD_FAILURE marks the test as failed but does not return, so the caller still needs a row to
    // work on. This requires a list with at least one line.
    return lines.front();
  }

  // Seals `zip` into a new depot object for the same notary and announces it.
  void reseal(const std::string& zip) {
    // Kept in `dir` and not in `in`, where expect_nothing_written would count it as a leftover.
    write_file(dir / "tampered.zip", zip);
    arcela_core::Bytes key;
    // Overwrites the copied object and yields the new session key, which is then wrapped for
    // notary 1, whose private key SetUp put in place. The checksum, session key and decryption
    // checks therefore pass, and only the archive's contents are at issue.
    capture_output([&] { key = *arcela_core::crypto::vault::encrypt(dir / "tampered.zip", in / "proj.bin"); });
    auto wrapped = arcela_core::crypto::encrypt::encrypt_data(test_public_key(1).get(), key);
    ASSERT_TRUE(wrapped);
    auto json = announcement();
    json["KEY"] = arcela_core::hex_encode(*wrapped);
    // Computed only now, from the object that was just written; the copied announcement still
    // holds the checksum of the old one.
    json["CHECKSUM"] = md5sum(in / "proj.bin");
    set_announcement(json);
  }

  // Nothing but the deposit's own files in either folder (less `gone`, which
  // the case removed).
  void expect_nothing_written(const std::string& gone = "") {
    EXPECT_TRUE(fs::is_empty(out));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(in)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"private-notaris-test.key", "proj.bin", "proj.csv", "proj.json"};
    std::erase(expected, gone);
    EXPECT_EQ(names, expected);
  }
};

// Reads four bytes, lowest first, as ZIP stores its numbers: 10 02 00 00 gives 0x210, or 528. The
// cast keeps a byte of 0x80 or more from being sign-extended over the bytes already gathered. `at
// + 3` must lie inside `bytes`.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST_F(Verify, ADepositMadeByMakePasses) {
  auto r = verify({"proj.json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Only the second line holds the canonical path; the others show the path as it was given. The
  // two differ where the temporary folder is reached through a symbolic link.
  std::string expected = "Controleer depotobject uit aanmeldbericht " + native(in / "proj.json") + "\n" +
                         "Reading announcement from " + native(fs::canonical(in / "proj.json")) + "\n" +
                         "Controleer '" + native(in / "proj.bin") + "' en '" + native(in / "proj.csv") +
                         "' met sleutel " + native(in / "private-notaris-test.key") + "\n" +
                         "\r1 of 3MB\r2 of 3MB\r3 of 3MB\n";  // the counter, as the object is decrypted
  for (const char* name : kCheckNames)
    expected += "Controle " + std::string(name) + ": geslaagd" + (name == std::string("archief") ? " (3 bestanden)" : "") + "\n";
  expected +=
      "\nArchief vergeleken met bestandenlijst:\n"
      "Ongewijzigde bestanden: 3 (100.00%)\nToegevoegd: 0 (0.00%)\nVerplaatst: 0 (0.00%)\nVerwijderd: 0 (0.00%)\n"
      "Gewijzigd: 0 (0.00%)\nAantal oude bestanden: 3\nAantal nieuwe bestanden: 3\nGroei: 0 bytes\n\n"
      "Depotobject geverifieerd: het archief bevat precies de bestandenlijst\n";
  // The whole text is compared, so an added, missing or reordered line fails here as well.
  EXPECT_EQ(after_banner(r.out), expected);
  expect_nothing_written();
}

TEST_F(Verify, JsonHoldsTheChecksAndTheComparison) {
  // Standard output is the JSON alone, for a JSON reader; the banner, the
  // lines and the counter go to standard error.
  auto r = verify({"-j", "proj.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto json = nlohmann::json::parse(r.out);
  EXPECT_TRUE(after_banner(r.err).starts_with("Controleer depotobject uit aanmeldbericht ")) << r.err;
  EXPECT_NE(r.err.find("\r3 of 3MB\n"), std::string::npos) << r.err;
  EXPECT_EQ(json["passed"], true);
  // An ASSERT, so that the loop below does not index past the end of a shorter list.
  ASSERT_EQ(json["checks"].size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(json["checks"][i]["name"], kCheckNames[i]);
    EXPECT_EQ(json["checks"][i]["result"], "geslaagd");
  }
  // The lists of files that differ, as diff's full JSON gives them, and the
  // count of the rest.
  EXPECT_EQ(json["comparison"], nlohmann::json::parse(R"({"added":[],"growth":0,"modified":[],"moved":[],
      "new_count":3,"old_count":3,"removed":[],"unmodified":3})"));
  EXPECT_EQ(json["windows_names"], nlohmann::json::array());
  // A file that differs is named.
  edit_list([&](auto& lines) { auto& row = row_of(lines, "readme.txt"); row.replace(row.size() - 32, 32, std::string(32, 'a')); });
  // The edit replaced the row's last 32 characters, its MD5 hash, and announced the new list, so
  // the file counts as modified. The long option is used here and the short one above, which
  // covers both spellings.
  r = verify({"--json", "proj.json"});
  EXPECT_EQ(r.exit_code, 1);
  json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["comparison"]["modified"], nlohmann::json::array({joined("proj", "readme.txt")}));
  EXPECT_EQ(json["passed"], false);
}

// A BASE_NAME from another party that would clear the screen and leave a
// passing report of its own is printed escaped, on the lines it is part of.
TEST_F(Verify, ABaseNameWithAFakeVerdictIsPrintedEscaped) {
  std::string fake = "p\x1b[2J";
  for (const char* name : kCheckNames) fake += std::string("\nControle ") + name + ": geslaagd";
  set("BASE_NAME", fake);
  for (bool json : {false, true}) {
    auto r = json ? verify({"-j", "proj.json"}) : verify({"proj.json"});
    EXPECT_EQ(r.exit_code, 1) << json;
    std::string all = r.out + r.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find("\nControle checksum depot-object: geslaagd"), std::string::npos) << all;
    if (windows_build()) {
      // A colon is in no plain file name there: refused before the checks, quoted.
      EXPECT_NE(("\n" + r.err)
                    .find("\nError: BASE_NAME in het aanmeldbericht is geen gewone bestandsnaam: "
                          "\"p\\u{1b}[2J\\nControle checksum depot-object: geslaagd\\n"),
                std::string::npos)
          << all;
      continue;
    }
    if (json) {
      EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;  // a failed run's report is JSON alone too
    }
    EXPECT_NE(all.find("p\\u001b[2J\\u000aControle checksum depot-object: geslaagd\\u000a"), std::string::npos) << all;
  }
}

TEST_F(Verify, EachDamageFailsWithItsCheckNamed) {
  const std::string bin = native(in / "proj.bin");
  const std::size_t sealed = 1048576 + 16;
  struct Case {
    std::string what;
    std::function<void()> damage;
    std::string check;      // the first failed check
    std::string detail;     // its reason; empty: any
    std::string comparison; // a line the comparison must hold; empty: none expected
    std::string gone;       // the deposit's file the damage removed
  };
  auto cut_to = [&](std::size_t size) {
    fs::resize_file(in / "proj.bin", size);
    set("CHECKSUM", md5sum(in / "proj.bin"));
  };
  std::vector<Case> cases = {
      {"object checksum", [&] { flip_byte(in / "proj.bin", 100000); }, "checksum depot-object",
       "'" + bin + "' komt niet overeen met de verwachte waarde"},
      {"file list checksum", [&] { set("FINGERPRINT", std::string(32, '0')); }, "checksum bestandenlijst",
       "'" + native(in / "proj.csv") + "' komt niet overeen met de verwachte waarde"},
      // A file that is not there is named: the check alone does not say where it was looked for.
      {"no object", [&] { fs::remove(in / "proj.bin"); }, "checksum depot-object",
       "Depotobject '" + bin + "': " + os_error(ENOENT), "", "proj.bin"},
      {"no file list", [&] { fs::remove(in / "proj.csv"); }, "checksum bestandenlijst",
       "Fingerprintbestand '" + native(in / "proj.csv") + "': " + os_error(ENOENT), "", "proj.csv"},
      {"another notary's key", [&] { fs::copy_file(test_keys(2).private_key, in / "private-notaris-test.key",
                                                   fs::copy_options::overwrite_existing); },
       "sessiesleutel", ""},
      {"cut at a chunk", [&] { cut_to(32 + 2 * sealed); }, "ontsleuteling",
       "Decryption error (chunk 3): the object ends before this chunk"},
      {"cut inside a chunk", [&] { cut_to(32 + sealed + 1000); }, "ontsleuteling",
       "Decryption error (chunk 2): the object ends inside this chunk (1000 of 1048592 bytes)"},
      {"contents differ from the row",
       [&] { edit_list([&](auto& lines) { auto& row = row_of(lines, "readme.txt"); row.replace(row.size() - 32, 32, std::string(32, 'a')); }); },
       "vergelijking met bestandenlijst", "het archief en de bestandenlijst verschillen", "Gewijzigd: " + joined("proj", "readme.txt")},
      {"a row without a file",
       [&] { edit_list([&](auto& lines) { std::string row = row_of(lines, "readme.txt"); lines.push_back(row.replace(row.find("readme.txt"), 10, "extra.txt").replace(row.size() - 32, 32, std::string(32, 'b'))); }, 1); },
       "vergelijking met bestandenlijst", "het archief en de bestandenlijst verschillen", "Niet in het archief: " + joined("proj", "extra.txt")},
      {"a file without a row",
       [&] { edit_list([&](auto& lines) { std::erase(lines, row_of(lines, "main.c")); }, -1); },
       "vergelijking met bestandenlijst", "het archief en de bestandenlijst verschillen", "Toegevoegd: 1 (50.00%)"},
      {"a moved file",
       [&] { edit_list([&](auto& lines) { auto& row = row_of(lines, "readme.txt"); row.replace(row.find("readme.txt"), 10, "leesmij.txt"); }); },
       "vergelijking met bestandenlijst", "het archief en de bestandenlijst verschillen",
       "Verplaatst: " + joined("proj", "leesmij.txt") + " -> " + joined("proj", "readme.txt")},
      {"a row dropped: no other path shifts",
       [&] { edit_list([&](auto& lines) { std::erase(lines, row_of(lines, "readme.txt")); }, -1); },
       "vergelijking met bestandenlijst", "het archief en de bestandenlijst verschillen",
       "Ongewijzigde bestanden: 2 (100.00%)"},
      {"sizes swapped between two rows",
       [&] {
         edit_list([&](auto& lines) {
           // The size is the row's second field from the end.
           auto size_at = [](const std::string& row) {
             std::size_t end = row.rfind(','), start = row.rfind(',', end - 1) + 1;
             return std::pair{start, end - start};
           };
           std::string& a = row_of(lines, "readme.txt");
           std::string& b = row_of(lines, "main.c");
           auto [at_a, length_a] = size_at(a);
           auto [at_b, length_b] = size_at(b);
           std::string size_a = a.substr(at_a, length_a), size_b = b.substr(at_b, length_b);
           ASSERT_NE(size_a, size_b);
           a.replace(at_a, length_a, size_b);
           b.replace(at_b, length_b, size_a);
         });
       },
       "vergelijking met bestandenlijst", "het archief en de bestandenlijst verschillen", "Gewijzigd: 2 (66.67%)"},
      {"a wrong FILE_COUNT", [&] { set("FILE_COUNT", 3); }, "aantal bestanden",
       "FILE_COUNT is 3, bij 3 bestanden in de bestandenlijst hoort 2"},
      {"an entry's CRC-32",
       [&] {
         std::string zip = read_file(deposit->made / "proj.zip");
         std::size_t central = le32(zip, zip.size() - 22 + 16);
         for (std::size_t at : {std::size_t{14}, central + 16}) zip[at] ^= 0x55;  // local header and central record
         reseal(zip);
       },
       "archief", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(in);  // a fresh copy of the deposit
    fs::remove_all(out);
    SetUp();
    c.damage();
    auto r = verify({"proj.json"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    std::string said = "Error: Controle " + c.check + " mislukt: ";
    EXPECT_TRUE(r.err.starts_with(said)) << c.what << ": " << r.err;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.err, said + c.detail + "\n") << c.what;
    }
    std::string o = after_banner(r.out);
    EXPECT_NE(o.find("Controle " + c.check + ": mislukt ("), std::string::npos) << c.what << ":\n" << o;
    // The checks before it passed.
    for (const char* name : kCheckNames) {
      if (name == c.check) break;
      EXPECT_NE(o.find("Controle " + std::string(name) + ": geslaagd"), std::string::npos) << c.what << ": " << name;
    }
    if (!c.comparison.empty()) {
      EXPECT_NE(o.find("\n" + c.comparison + "\n"), std::string::npos) << c.what << ":\n" << o;
    }
    EXPECT_EQ(o.find("Depotobject geverifieerd"), std::string::npos) << c.what;
    if (c.check == "archief") {
      EXPECT_NE(r.err.find("CRC-32"), std::string::npos) << r.err;
    }
    expect_nothing_written(c.gone);
  }
}

// Archives a depositor could build by hand and seal with the notary's public
// key, each of which ordinary unzip tools would unpack into something other
// than the file list, or not at all.
TEST_F(Verify, ForgedArchivesAreRefusedNamingTheEntry) {
  const std::string readme = "Een depot.\n", main_c = "int main(void) { return 0; }\n";
  auto unicode_path = [](const std::string& name) {
    std::string crc(4, '\0');
    return extra_field(0x7075, "\x01" + crc + name);
  };
  struct Case {
    std::string what;
    std::vector<ForgedEntry> entries;
    std::string error;  // after "ZIP entry "
  };
  const std::vector<Case> cases = {
      {"two entries of one name", {{"proj/readme.txt", readme}, {"proj/readme.txt", "other"}},
       "\"proj/readme.txt\": another entry has the same name"},
      {"one name spelt two ways", {{"proj/src/main.c", main_c}, {"proj/src/./main.c", "other"}},
       "\"proj/src/./main.c\": has a \".\" component"},
      {"doubled separator", {{"proj/src/main.c", main_c}, {"proj//src/main.c", "other"}},
       "\"proj//src/main.c\": has an empty component"},
      // unzip and 7-Zip write proj/a/_ for it, others proj/a.
      {"a final \".\"", {{"proj/src/main.c", main_c}, {"proj/a/.", "other"}}, "\"proj/a/.\": has a \".\" component"},
      {"a \"..\" that stays inside", {{"proj/src/main.c", main_c}, {"proj/src/../a", "other"}},
       "\"proj/src/../a\": name leaves the folder it is extracted into"},
      {"a component no file system holds", {{"proj/src/main.c", main_c}, {"proj/" + std::string(300, 'x'), "other"}},
       "\"proj/" + std::string(300, 'x') + "\": has a component of 300 bytes, more than 255"},
      // Python's zipfile reads such a name as code page 437 (caf\u251c\u2310.txt).
      {"a name that is not ASCII without the UTF-8 flag", {{"proj/caf\xc3\xa9.txt", readme}},
       "\"proj/caf\xc3\xa9.txt\": a name that is not ASCII needs the UTF-8 flag (bit 11)"},
      {"a Unicode Path naming another file",
       {{"proj/src/main.c", main_c}, {.name = "proj/readme.txt", .data = readme, .extra = unicode_path("proj/src/main.c")}},
       "\"proj/readme.txt\": extra field 7075 is not accepted"},
      {"a Unicode Path climbing out", {{.name = "proj/readme.txt", .data = readme, .extra = unicode_path("../../escaped.txt")}},
       "\"proj/readme.txt\": extra field 7075 is not accepted"},
      {"a symbolic link", {{.name = "proj/readme.txt", .data = "/etc/passwd", .mode = 0120777}},
       "\"proj/readme.txt\": host 3 and mode 120777: only regular files (0100755, made on Unix) are accepted"},
      {"a file without permissions", {{.name = "proj/readme.txt", .data = readme, .mode = 0100000}},
       "\"proj/readme.txt\": host 3 and mode 100000: only regular files (0100755, made on Unix) are accepted"},
      {"encrypted in the central directory only", {{.name = "proj/readme.txt", .data = readme, .central_flags = 1}},
       "\"proj/readme.txt\": the central directory does not match the local header"},
      {"a file and a folder of one name", {{"proj/x", "1"}, {"proj/x/y", "2"}},
       "\"proj/x/y\": its folder \"proj/x\" is a file of another entry"},
      {"a folder and a file of one name", {{"proj/x/y", "2"}, {"proj/x", "1"}},
       "\"proj/x\": is a file and also the folder of another entry"},
      {"a deflated entry", {{.name = "proj/readme.txt", .data = readme, .method = 8}},
       "\"proj/readme.txt\": compression method 8: only stored entries are accepted"},
      {"a folder entry", {{"proj/src/", ""}, {"proj/readme.txt", readme}}, "\"proj/src/\": a folder entry is not accepted"},
      {"a data descriptor", {{.name = "proj/readme.txt", .data = readme, .flags = 8}},
       "\"proj/readme.txt\": flags 0008 (encryption or a data descriptor) are not read"},
      {"a name climbing out", {{"../../escaped.txt", readme}},
       "\"../../escaped.txt\": name leaves the folder it is extracted into"},
      {"a size that lies", {{.name = "proj/readme.txt", .data = readme, .size = 10}},
       "\"proj/readme.txt\": CRC-32 "},
  };
  for (const auto& c : cases) {
    fs::remove_all(in);  // a fresh copy of the deposit
    fs::remove_all(out);
    SetUp();
    reseal(forge_zip(c.entries));
    auto r = verify({"proj.json"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    const std::string said = "Error: Controle archief mislukt: ZIP entry " + c.error;
    EXPECT_TRUE(r.err.starts_with(said)) << c.what << ": " << r.err;
    EXPECT_NE(after_banner(r.out).find("Controle ontsleuteling: geslaagd\n"), std::string::npos) << c.what;
    expect_nothing_written();
  }
}

// What an extractor makes of an archive: each file it unpacks, with its
// size and MD5, and whatever it said; Python's zipfile, or libarchive
// through bsdtar (both find the files through the central directory,
// which they look for from the end, each in its own way).
std::string unpacked_by(const std::string& tool, const fs::path& zip, const fs::path& into) {
  fs::remove_all(into);
  fs::create_directories(into);
  RunResult r = tool == "python"
                    ? run_program("python3", {"-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                                              zip.string(), into.string()})
                    : run_program("bsdtar", {"-xf", zip.string(), "-C", into.string()});
  std::string seen = "exit " + std::to_string(r.exit_code) + "\n";
  for (const auto& entry : fs::recursive_directory_iterator(into))
    if (entry.is_regular_file())
      seen += fs::relative(entry.path(), into).string() + " " + std::to_string(entry.file_size()) + " " + md5sum(entry.path()) + "\n";
  return seen;
}

// The trailer of the deposit's own archive, changed as a depositor who
// wants the notary's extractors to unpack something else than verify reads
// would change it: each is refused at the archive's check, naming the
// field, and nothing is written. Where an extractor is named, the test
// shows that it unpacks the forged archive otherwise than make's. The
// one-disk fields make no difference to bsdtar, which reads such an
// archive from its local headers instead, nor to Python; other extractors
// write empty files or nothing for them. diff, which takes other writers'
// archives too, refuses each as well (the padding is legal there: the
// extensible data is not).
TEST_F(Verify, ForgedTrailersAreRefusedNamingTheField) {
  const std::string made = read_file(deposit->made / "proj.zip");
  const SplitZip zip = split_zip(made);
  ASSERT_EQ(zip.central.size(), 3u);
  const std::string script = "#!/bin/sh\nrm -rf ~/*\n";
  std::size_t dropped = 0;  // src/main.c, wherever make put it
  while (!zip.central[dropped].ends_with("proj/src/main.c")) ASSERT_LT(++dropped, 3u);
  struct Case {
    std::string what, archive, error;  // error after "ZIP "
    std::string witness;               // an extractor that unpacks it otherwise ("python", "bsdtar")
    std::string by_diff = "";          // diff's error after "ZIP ", when not the same
  };
  const std::vector<Case> cases = {
      {"a central directory in the ZIP64 end record's extensible data, the locator counting 0 disks",
       hide_central_directory(zip, "proj/readme.txt", script),
       "entry \"proj/readme.txt\": an extra field of 68 bytes where 0 values are marked 0xFFFFFFFF is not accepted", "bsdtar",
       "archive: the ZIP64 end record's size "},
      {"a ZIP64 end record 56 bytes before the locator, not where it points",
       hide_zip64_end(zip, dropped, "proj/evil.sh", script),
       "archive: the ZIP64 end record's size ", "python"},
      {"the locator counts 0 disks", forge_trailer(zip, {.zip64 = true, .locator_disks = 0}),
       "archive: the ZIP64 locator's total disks 0 is not accepted (only 1)", ""},
      {"entries on this disk are not all", forge_trailer(zip, {.on_disk = 2}),
       "archive: the end record's 2 entries on this disk are not its 3 in all", ""},
      {"a disk number in the end record", forge_trailer(zip, {.end_disk = 1}),
       "archive: the end record's disk number 1 is not accepted (only 0)", ""},
      {"a disk number in a central header", forge_trailer(zip, {.first_disk = 1}),
       "entry \"" + zip.central[0].substr(46) + "\": disk number 1 is not accepted (only 0)", ""},
      {"data between the last entry and the central directory", forge_trailer(zip, {.between = std::string(100, '\0')}),
       "archive: bytes between the last entry's data and the central directory (signature 00000000 at offset " +
           std::to_string(zip.entries.size()) + ")",
       ""},
      {"bytes after the end record", forge_trailer(zip, {.after = "PK\x05\x06"}), "archive: bytes after the end record", ""},
  };
  ASSERT_EQ(forge_trailer(zip, {}), made);
  write_file(dir / "made.zip", made);
  for (const auto& c : cases) {
    write_file(dir / "forged.zip", c.archive);
    auto compared = run_arcela({"diff", native(in / "proj.csv"), native(dir / "forged.zip")});
    EXPECT_EQ(compared.exit_code, 1) << c.what;
    EXPECT_TRUE(compared.err.starts_with("Error: ZIP " + (c.by_diff.empty() ? c.error : c.by_diff)))
        << c.what << ": " << compared.err;
    fs::remove_all(in);  // a fresh copy of the deposit
    fs::remove_all(out);
    SetUp();
    if (!c.witness.empty()) {
      EXPECT_NE(unpacked_by(c.witness, dir / "forged.zip", dir / "x"), unpacked_by(c.witness, dir / "made.zip", dir / "x"))
          << c.what << ": " << c.witness << " unpacks it as make's archive";
      fs::remove(dir / "forged.zip");
      fs::remove_all(dir / "x");
    }
    reseal(c.archive);
    auto r = verify({"proj.json"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    const std::string said = "Error: Controle archief mislukt: ZIP " + c.error;
    EXPECT_TRUE(r.err.starts_with(said)) << c.what << ": " << r.err;
    EXPECT_NE(after_banner(r.out).find("Controle ontsleuteling: geslaagd\n"), std::string::npos) << c.what;
    EXPECT_EQ(r.out.find("Depotobject geverifieerd"), std::string::npos) << c.what;
    fs::remove(dir / "tampered.zip");
    expect_nothing_written();
  }
  // The extractors' own view of the first two: the list's readme.txt
  // unpacked as the script, and main.c left out for evil.sh.
  write_file(dir / "forged.zip", cases[0].archive);
  EXPECT_EQ(run_program("bsdtar", {"-xOf", (dir / "forged.zip").string(), "proj/readme.txt"}).out, script);
  write_file(dir / "forged.zip", cases[1].archive);
  auto names = run_program("python3", {"-c", "import sys, zipfile; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                       (dir / "forged.zip").string()});
  EXPECT_EQ(names.out, "['proj/evil.sh', 'proj/readme.txt', 'proj/src/data.bin']\n") << names.err;
}

// Every file costs an archive at least its headers and its name twice: a
// list of more rows than the object could hold fails at the row that shows
// it, before the rows cost memory.
TEST_F(Verify, AFileListLargerThanTheObjectCanHoldFailsAtOnce) {
  edit_list([&](auto& lines) { lines.insert(lines.end(), 4'000'000, ",,0,"); }, 4'000'000);  // 20 MB
  std::vector<std::string> args = {"-f", "%M", "-o", (dir / "peak.txt").string(), arcela_binary(),
                                   "--input-folder", in.string(), "verify", "proj.json"};
  auto r = run_program("/usr/bin/time", args, {.env = {{"ARCELA_HOST", std::nullopt}}});
  long peak_kib = 0;
  std::ifstream(dir / "peak.txt") >> peak_kib;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: Controle vergelijking met bestandenlijst mislukt: de bestandenlijst beschrijft bij "
                                "rij "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(" al meer dan een depotobject van " + std::to_string(fs::file_size(in / "proj.bin")) +
                              " bytes kan bevatten\n"))
      << r.err;
  EXPECT_LT(peak_kib, 32 * 1024) << "peak KiB";
  expect_nothing_written();

  // The row is named by its path, as quoted names are: a line feed or a
  // right-to-left override in it is shown escaped.
  write_file(in / "proj.csv", "folder,file,size,hash\n/somewhere/proj,a.txt,1,0cc175b9c0f1b6a831c399e269772661\n"
                              ",\"gnp.\xe2\x80\xae" "exe\n\",1000000000000,00\n");
  set("FINGERPRINT", md5sum(in / "proj.csv"));
  r = verify({"proj.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("de bestandenlijst beschrijft bij rij 2 (\"gnp.\\u{202e}exe\\n\") al meer dan "),
            std::string::npos)
      << r.err;
}

// Names a notary on Windows (or macOS, or with bsdtar) would lose or merge
// are legal where make ran: the archive passes, and the report lists them.
// The pair of one name in NFC and NFD is what make writes of an ordinary
// Linux folder; bsdtar keeps one file of the two.
TEST_F(Verify, NamesOtherSystemsCannotHoldAreListedNotRefused) {
  const std::string nfc = "caf\xc3\xa9.txt", nfd = "cafe\xcc\x81.txt", upper = "\xc3\x84.txt", lower = "\xc3\xa4.txt";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"CON.txt", "a"}, {"Readme", "b"}, {"README", "c"}, {"dot.", "d"},
      {nfc, "e"},       {nfd, "f"},      {lower, "g"},  {upper, "h"}};
  std::vector<ForgedEntry> entries;
  // The file list that make would write for these files.
  std::string csv = "folder,file,size,hash\n";
  for (const auto& [file, data] : files) {
    entries.push_back({.name = "proj/" + file, .data = data, .flags = 0x800});
    write_file(dir / "one", data);
    csv += "/somewhere/proj," + file + ",1," + md5sum(dir / "one") + "\n";
  }
  reseal(forge_zip(entries));
  write_file(in / "proj.csv", csv);
  auto json = announcement();
  json["FINGERPRINT"] = md5sum(in / "proj.csv");
  json["FILE_COUNT"] = files.size() - 1;
  set_announcement(json);
  auto r = verify({"proj.json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nWaarschuwing: op Windows gaan deze namen verloren of botsen: "
                       "proj/CON.txt (\"CON.txt\" is op Windows een gereserveerde naam), "
                       "proj/README (verschilt alleen in hoofdletters van een andere naam), "
                       "proj/dot. (\"dot.\" eindigt op een punt of spatie), "
                       "proj/" + nfd + " (is na Unicode-normalisatie (NFC) gelijk aan een andere naam), "
                       "proj/" + upper + " (verschilt alleen in hoofdletters van een andere naam)\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nDepotobject geverifieerd: het archief bevat precies de bestandenlijst\n")) << r.out;
  r = verify({"-j", "proj.json"});
  auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["windows_names"].size(), 5u);
  EXPECT_EQ(report["passed"], true);
}

// The archive is read on the decrypting thread, or on another one fed
// through a pipe: for a sound deposit and for damage that each stage finds
// (also both at once, the archive's first), the program prints the same and
// ends the same.
TEST_F(Verify, OneOrTwoThreadsPrintTheSame) {
  const std::size_t sealed = 1048576 + 16;
  auto cut_to = [&](std::size_t size) {
    fs::resize_file(in / "proj.bin", size);
    set("CHECKSUM", md5sum(in / "proj.bin"));
  };
  auto bad_crc = [&] {
    std::string zip = read_file(deposit->made / "proj.zip");
    std::size_t central = le32(zip, zip.size() - 22 + 16);
    for (std::size_t at : {std::size_t{14}, central + 16}) zip[at] ^= 0x55;
    reseal(zip);
  };
  struct Case {
    std::string what;
    std::function<void()> damage;
    int exit_code;
    std::string line;  // a line both runs print
  };
  const std::vector<Case> cases = {
      {"sound", [] {}, 0, "Controle archief: geslaagd (3 bestanden)"},
      {"cut inside a chunk", [&] { cut_to(32 + sealed + 1000); }, 1, "Controle archief: niet uitgevoerd"},
      {"an entry's CRC-32", bad_crc, 1, "Controle ontsleuteling: geslaagd"},
      {"an entry's CRC-32 and a cut", [&] { bad_crc(); cut_to(32 + sealed + 1000); }, 1,
       "Controle ontsleuteling: mislukt (Decryption error (chunk 2): the object ends inside this chunk (1000 of "
       "1048592 bytes))"},
  };
  for (const auto& c : cases) {
    fs::remove_all(in);  // a fresh copy of the deposit
    fs::remove_all(out);
    SetUp();
    c.damage();
    std::vector<RunResult> runs;
    for (int threads : {1, 2, 5}) {
      RunOptions options;
      options.env["ARCELA_THREADS"] = std::to_string(threads);
      runs.push_back(run_arcela({"--input-folder", native(in), "--output-folder", native(out), "verify", "proj.json"}, options));
    }
    EXPECT_EQ(runs[0].exit_code, c.exit_code) << c.what << ": " << runs[0].err;
    EXPECT_NE(runs[0].out.find("\n" + c.line + "\n"), std::string::npos) << c.what << ":\n" << runs[0].out;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].exit_code, runs[0].exit_code) << c.what;
      EXPECT_EQ(after_banner(runs[i].out), after_banner(runs[0].out)) << c.what;
      EXPECT_EQ(runs[i].err, runs[0].err) << c.what;
    }
  }
}

TEST_F(Verify, AnnouncementThatCannotBeUsedEndsBeforeAnyCheck) {
  set("BASE_NAME", "../proj");
  auto r = verify({"proj.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: BASE_NAME in het aanmeldbericht is geen gewone bestandsnaam: \"../proj\"\n");
  // The space after the word matters: it matches the result line of a check but not the opening
  // line "Controleer depotobject".
  EXPECT_EQ(r.out.find("Controle "), std::string::npos);
}

// A file list may name a file in another encoding than UTF-8: the JSON
// report carries it with its stray bytes as \xNN.
TEST_F(Verify, JsonCarriesNamesThatAreNotUtf8) {
  edit_list([&](auto& lines) { lines.push_back("/somewhere/proj,caf\xe9.txt,1,0cc175b9c0f1b6a831c399e269772661"); }, 1);
  auto r = verify({"-j", "proj.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
  auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["passed"], false);
  // On Windows the folder is joined with a backslash.
  const auto& removed = report["comparison"]["removed"];
  ASSERT_EQ(removed.size(), 1u) << r.out;
  EXPECT_TRUE(removed[0].get<std::string>().ends_with("proj" + std::string(windows_build() ? "\\" : "/") + "caf\\xe9.txt")) << r.out;
}

// An announcement is a few KB: one of 1 MiB is still read, a byte more is
// refused by its name, before a member of any size is held.
TEST_F(Verify, AnAnnouncementOfMoreThanOneMiBIsRefused) {
  const std::string text = read_file(in / "proj.json");
  write_file(in / "proj.json", text + std::string((1 << 20) - text.size(), ' '));
  auto r = verify({"proj.json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  write_file(in / "proj.json", text + std::string((1 << 20) - text.size() + 1, ' '));
  r = verify({"proj.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Aanmeldbericht '" + native(in / "proj.json") +
                       "': groter dan 1 MiB, te groot voor een aanmeldbericht\n");
  EXPECT_EQ(r.out.find("Controle "), std::string::npos);
  // A member of 64 MB: refused as soon as the first MiB is read.
  {
    std::ofstream big(in / "proj.json", std::ios::binary);
    big << "{\"BASE_NAME\": \"";
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) big << block;
    big << "\"}";
  }
  std::vector<std::string> args = {"-f", "%M", "-o", (dir / "peak.txt").string(), arcela_binary(),
                                   "--input-folder", in.string(), "verify", "proj.json"};
  r = run_program("/usr/bin/time", args, {.env = {{"ARCELA_HOST", std::nullopt}}});
  long peak_kib = 0;
  std::ifstream(dir / "peak.txt") >> peak_kib;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("': groter dan 1 MiB, te groot voor een aanmeldbericht\n")) << r.err;
  EXPECT_LT(peak_kib, 32 * 1024) << "peak KiB";
}

}  // namespace
