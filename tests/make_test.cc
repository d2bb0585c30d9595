// The make command through the built program against the local test platform.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deposit.h"
#include "keys.h"
#include "platform.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// `text` against `pattern`, where 'd' stands for a digit and 's' for a sign.
bool has_shape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char p = pattern[i], c = text[i];
    if (p == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : p == 's' ? c != '+' && c != '-' : c != p) return false;
  }
  return true;
}

bool is_time_text(const std::string& text) {
  for (const char* fraction : {"", ".ddd", ".dddddd", ".ddddddddd"})
    if (has_shape(text, std::string("dddd-dd-dd dd:dd:dd") + fraction + " sdd:dd")) return true;
  return false;
}

class Make : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.running());
    fs::create_directories(out);
  }
  RunResult make(const std::string& number, const fs::path& source, const std::vector<std::string>& more = {}) {
    return make_with_host(platform.base_url(), number, source, more);
  }
  RunResult make_with_host(const std::string& host, const std::string& number, const fs::path& source,
                           const std::vector<std::string>& more = {}) {
    return run_make(host, platform.client_env(), out, number, source, more);
  }
  TestPlatform platform;
  TempDir dir;
  fs::path out = dir / "out";
};

TEST_F(Make, WritesTheDepositAndTellsWhatToDoNext) {
  fs::path source = write_source_tree(dir.path());
  auto r = make("42", native(source) + "/");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string o = after_banner(r.out);
  std::string head = "Getting depot data from server: " + platform.base_url() + "api/v1/staging/42\n" +
                     "Zipping files in '" + native(out / "proj.zip") + "'\n";
  ASSERT_TRUE(o.starts_with(head)) << o;
  std::string mb = fmt::format("{:.2f}", static_cast<double>(fs::file_size(out / "proj.zip")) / 1048576.0);
  std::string tail = "Calculating checksum for '" + native(out / "proj.bin") + "'\n" +
                     "Collecting file list '" + native(out / "proj.csv") + "'\n" +
                     "Writing announcement '" + native(out / "proj.json") + "'\n" +
                     "Depot-object voor depot DEPOT-42 aangemaakt in 'proj.bin' en versleuteld met certificaat "
                     "notaris-test'.\n"
                     "    \n"
                     "U kunt de inhoud van het depot-object inspecteren in 'proj.zip'.\n"
                     "\n"
                     "Om het depot-object ter deponering aan te bieden, volgt u de volgende stappen:\n"
                     "1. plaats bestanden 'proj.bin' en 'proj.csv' in uw staging area\n"
                     "2. dien het aanmeldbericht in met het commando: arcela send proj.json <private_key_file>\n";
  EXPECT_TRUE(o.ends_with(tail)) << o;
  EXPECT_NE(o.find("Encrypting files in '" + native(out / "proj.bin") + "' (" + mb + " MB)\n"), std::string::npos)
      << o;
  EXPECT_EQ(r.err, "");

  auto a = nlohmann::json::parse(read_file(out / "proj.json"));
  EXPECT_EQ(a["BASE_NAME"], "proj");
  EXPECT_EQ(a["DEPOT"], "DEPOT-42");
  EXPECT_EQ(a["CERTIFICAAT"], "notaris-test");
  EXPECT_EQ(a["FILE_COUNT"], 2);  // three files
  EXPECT_EQ(a["CHECKSUM"], md5sum(out / "proj.bin"));
  EXPECT_EQ(a["FINGERPRINT"], md5sum(out / "proj.csv"));
  std::string key = a["KEY"];
  EXPECT_EQ(key.size(), 1024u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(is_time_text(a["TIME"])) << a["TIME"];
  EXPECT_EQ(unzip_test(out / "proj.zip"), 0);
}

// Runs make with its standard output read through a pipe as it comes, and
// returns when each of `marks` first showed, in seconds from the start.
std::vector<double> times_of(const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env,
                             const std::vector<std::string>& marks, std::string* out) {
  const char* kTimer =
      "import json, os, subprocess, sys, time\n"
      "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE)\n"
      "t0, chunks = time.monotonic(), []\n"
      "while b := os.read(p.stdout.fileno(), 65536): chunks.append([time.monotonic() - t0, b.decode('latin-1')])\n"
      "print(json.dumps({'rc': p.wait(), 'chunks': chunks}))\n";
  std::vector<std::string> argv = {"-c", kTimer, arcela_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_program("python3", argv, {.env = env});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto run = nlohmann::json::parse(r.out);
  EXPECT_EQ(run["rc"], 0);
  std::vector<double> times(marks.size(), -1);
  for (const auto& chunk : run["chunks"]) {
    *out += chunk[1].get<std::string>();
    for (std::size_t i = 0; i < marks.size(); ++i)
      if (times[i] < 0 && out->find(marks[i]) != std::string::npos) times[i] = chunk[0].get<double>();
  }
  return times;
}

// The counter is live: its first line comes as the first MB is sealed, not
// with the others once the work is done (as it did, all within 17 ms).
TEST_F(Make, TheCounterComesAsTheObjectIsSealed) {
  write_file(dir / "big" / "data", std::string(48 * 1048576, 'x'));
  std::string out_text;
  auto t = times_of({platform.base_url(), "--output-folder", native(out), "make", "42", native(dir / "big")},
                    platform.client_env(),
                    {"Encrypting files in", "\n1 of 49MB\r", "\r49 of 49MB\r", "Calculating checksum"}, &out_text);
  ASSERT_TRUE(std::ranges::all_of(t, [](double x) { return x >= 0; })) << out_text;
  double encrypting = t[3] - t[0];
  EXPECT_LT(t[1] - t[0], encrypting / 3) << fmt::format("{}", fmt::join(t, " "));
  EXPECT_GT(t[2] - t[1], encrypting / 2) << fmt::format("{}", fmt::join(t, " "));
}

// A source folder named to clear the screen and print a line of its own is
// printed escaped; the files keep their exact names.
TEST_F(Make, AFolderNamedWithEscapesIsPrintedEscaped) {
  if (!links_and_unix_names_seen()) GTEST_SKIP() << "Windows holds no control character in a name";
  const std::string name = "src\x1b[2J\nControle archief: geslaagd";
  write_file(dir / name / "a.txt", "a");
  auto r = make("42", dir / name);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nControle"), std::string::npos) << r.out;
  const std::string shown = "src\\u001b[2J\\u000aControle archief: geslaagd";
  EXPECT_NE(r.out.find("   Adding directory: " + shown + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("arcela send " + shown + ".json <private_key_file>\n"), std::string::npos) << r.out;
  for (const char* ext : {".zip", ".bin", ".csv", ".json"}) EXPECT_TRUE(fs::exists(out / (name + ext))) << ext;
}

TEST_F(Make, SizeOfTheArchiveInMegabytes) {
  // One file "p/f": the archive is 104 bytes more than the file, so this
  // gives 1,572,864 bytes, 1.5 MiB.
  write_file(dir / "p" / "f", std::string(1572760, 'x'));
  auto r = make("42", dir / "p");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(out / "p.zip"), 1572864u);
  EXPECT_NE(r.out.find("' (1.50 MB)\n"), std::string::npos) << r.out;
  auto a = nlohmann::json::parse(read_file(out / "p.json"));
  EXPECT_EQ(a["FILE_COUNT"], 0);
}

TEST_F(Make, ErrorsBeforeAnyFileIsWritten) {
  // The text of old and the way out: a name given as the third argument.
  const std::string kNoBaseName =
      "Error: unable to derive base name from src folder\n"
      "Geef de naam van de uitvoerbestanden als derde argument (BASE_NAME): ";
  write_file(dir / "proj" / "a.txt", "a");
  struct Case {
    std::string number;
    fs::path source;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {"7", dir / "proj", "Error: Dossier 7 is onbekend\n"},
           // The platform's text on the error's one line, as every text from outside.
           {"906", dir / "proj", "Error: Dossier 906 is gesloten\\u000aNieuw: \\u202eexe.txt\n"},
           {"42", ".", kNoBaseName + "arcela make 42 . BASE_NAME\n"},
           {"42", dir / "proj" / "..",
            kNoBaseName + "arcela make 42 " + native(dir / "proj" / "..") + " BASE_NAME\n"},
       }) {
    auto r = make(c.number, c.source);
    EXPECT_EQ(r.exit_code, 1) << c.source;
    EXPECT_EQ(r.err, c.err) << c.source;
    EXPECT_EQ(after_banner(r.out), "Getting depot data from server: " + platform.base_url() + "api/v1/staging/" + c.number + "\n");
    EXPECT_TRUE(fs::is_empty(out)) << c.source;
  }
}

// "aux", "NUL.txt" and the like stand for devices on Windows wherever they
// are: as a base name they are refused before the platform is asked and
// before any file is written. Elsewhere they are ordinary names.
TEST_F(Make, DeviceNamesOfWindowsAsBaseNames) {
  write_file(dir / "proj" / "a.txt", "a");
  for (std::string base : {"aux", "NUL.txt", "com1", "Lpt9 "}) {
    auto r = make("42", dir / "proj", {base});
    if (windows_build()) {
      EXPECT_EQ(r.exit_code, 1) << base;
      EXPECT_EQ(r.err, "Error: Uitvoerbestand '" + testing_support::joined(native(out), base + ".zip") +
                           "': de naam van een apparaat van Windows (zoals AUX, CON, NUL, PRN, COM1 of LPT1), geen "
                           "bestand\n");
      EXPECT_EQ(after_banner(r.out), "") << base;
      EXPECT_TRUE(fs::is_empty(out)) << base;
    } else {
      EXPECT_EQ(r.exit_code, 0) << base << r.err;
      for (const char* ext : {".zip", ".bin", ".csv", ".json"}) EXPECT_TRUE(fs::exists(out / (base + ext))) << base;
    }
  }
}

// Archive readers on Windows take a backslash for a separator: a file or
// folder so named is refused, by its name, before anything is encrypted.
TEST_F(Make, NamesWithABackslashAreRefusedBeforeEncrypting) {
  if (!links_and_unix_names_seen()) GTEST_SKIP() << "a backslash separates names on Windows";
  struct Case {
    std::string what;
    fs::path file;
    std::string quoted;
  };
  for (const auto& c : std::vector<Case>{
           {"file", "a\\..\\..\\evil.bat", R"("proj/a\\..\\..\\evil.bat")"},
           {"folder", "sub\\x/b.txt", R"("proj/sub\\x")"},
       }) {
    TempDir source;
    write_file(source / "proj" / "ok.txt", "ok");
    write_file(source / "proj" / c.file, "x");
    auto r = make("42", source / "proj");
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, "Error: Naam met een backslash kan niet in het archief: " + c.quoted + "\n") << c.what;
    EXPECT_EQ(r.out.find("Encrypting"), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(out / "proj.bin")) << c.what;
  }
}

// An ordinary Linux folder may hold one name in NFC and in NFD, or two that
// differ in letter case beyond ASCII: macOS, bsdtar and Windows keep one
// file of each pair. make packs them, says so after its report, and the
// deposit verifies with the same warning.
TEST_F(Make, NamesOtherSystemsWouldMergeAreWarnedOf) {
  const std::string nfc = "caf\xc3\xa9.txt", nfd = "cafe\xcc\x81.txt";
  write_file(dir / "proj" / nfc, "A");
  write_file(dir / "proj" / nfd, "B");
  write_file(dir / "proj" / "sub" / "\xc3\x84.txt", "C");
  write_file(dir / "proj" / "Sub" / "\xc3\xa4.txt", "D");
  auto r = make("42", dir / "proj");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The walk takes each folder's names in the order the system lists them:
  // the second of each pair is the one named.
  const std::string why_nfc = " (is na Unicode-normalisatie (NFC) gelijk aan een andere naam)";
  const std::string why_case = " (verschilt alleen in hoofdletters van een andere naam)";
  const std::string line = "\n\nWaarschuwing: op Windows gaan deze namen verloren of botsen: ";
  std::size_t at = r.out.find("arcela send proj.json <private_key_file>" + line);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string names = r.out.substr(r.out.find(line, at) + line.size());
  EXPECT_TRUE(names == "proj/" + nfc + why_nfc + ", " || names.starts_with("proj/" + nfd + why_nfc + ", ") ||
              names.starts_with("proj/" + nfc + why_nfc + ", "))
      << names;
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 1) << names;
  EXPECT_TRUE(names.ends_with(why_case + "\n")) << names;
  EXPECT_NE(names.find(", proj/"), std::string::npos) << names;
  auto csv = read_file(out / "proj.csv");
  EXPECT_NE(csv.find(nfc), std::string::npos);
  EXPECT_NE(csv.find(nfd), std::string::npos);

  fs::copy_file(test_keys(1).private_key, out / "private-notaris-test.key");
  auto verified = run_arcela({"--input-folder", native(out), "--output-folder", native(dir / "nothing"), "verify", "proj.json"});
  ASSERT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("\nWaarschuwing: op Windows gaan deze namen verloren of botsen: " + names), std::string::npos)
      << verified.out;
}

// A source folder that holds no file, or is missing, is found out before
// any output is created: nothing is written.
TEST_F(Make, EmptyOrMissingSourceWritesNothing) {
  fs::create_directories(dir / "bare" / "a" / "b");
  auto r = make("42", dir / "bare");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: No files in source folder\n");
  EXPECT_TRUE(after_banner(r.out).ends_with("   Adding directory: bare/a/b\n")) << r.out;
  EXPECT_TRUE(fs::is_empty(out));

  r = make("42", dir / "missing", {"named"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: IO error for operation on " + native(dir / "missing") +
                       ": " + testing_support::os_error(ENOENT) + "\n");
  EXPECT_TRUE(fs::is_empty(out));
}

// A HOST of only a scheme and an authority gets its final "/": joined
// verbatim it could never form a URL.
TEST_F(Make, HostWithoutAPathGetsItsSlash) {
  fs::path source = write_source_tree(dir.path());
  std::string host = platform.base_url();
  ASSERT_TRUE(host.ends_with("/"));
  host.pop_back();
  auto r = make_with_host(host, "42", source);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(after_banner(r.out).starts_with("Getting depot data from server: " + host + "/api/v1/staging/42\n"))
      << r.out;
  EXPECT_TRUE(fs::exists(out / "proj.json"));
}

// A deposit made into its own source folder leaves its own outputs out of the
// archive and the file list, on a repeated run too, however the output
// folder is spelt: the file list names exactly what the archive holds.
TEST_F(Make, OutputsInsideTheSourceFolderAreLeftOut) {
  fs::path src = dir / "src";
  write_file(src / "a.txt", "a");
  write_file(src / "sub" / "b.txt", "b");
  write_file(src / "sub" / "dep.bin", "not an output: another folder");
  fs::create_directory_symlink(src, dir / "link");
  auto lines = [](const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      found.push_back(text.substr(at, end - at));
    return found;
  };
  const std::vector<std::string> expected = {"src/a.txt", "src/sub/b.txt", "src/sub/dep.bin"};
  for (const fs::path& output_folder : {src, src / "sub" / "..", dir / "link"}) {
    SCOPED_TRACE(output_folder);
    auto r = run_make(platform.base_url(), platform.client_env(), output_folder, "42", src, {"dep"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    auto listing = run_program("unzip", {"-Z1", (src / "dep.zip").string()});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    std::vector<std::string> entries = lines(listing.out);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);

    std::vector<std::string> rows = lines(read_file(src / "dep.csv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "folder,file,size,hash");
    rows.erase(rows.begin());
    for (std::string& row : rows) {  // "<src>/sub,b.txt,..." becomes "src/sub/b.txt"
      std::size_t comma = row.find(',');
      fs::path path = listed_path(row.substr(0, comma), row.substr(comma + 1, row.find(',', comma + 1) - comma - 1));
      ASSERT_TRUE(path.string().starts_with(src.string() + "/")) << row;
      row = fs::relative(path, dir.path()).string();
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(json_text(src / "dep.json", "BASE_NAME"), "dep");
    EXPECT_EQ(nlohmann::json::parse(read_file(src / "dep.json"))["FILE_COUNT"], 2);
  }
}

// make run inside the folder it deposits never replaces one of that
// folder's files: an output name that holds a file which is not an earlier
// deposit's output of that kind is refused, named, before the platform is
// asked, with the two ways out; the file and the folder stay as they were.
TEST_F(Make, AnOutputNeverReplacesAFileOfTheSource) {
  fs::path src = dir / "project";
  write_file(src / "src" / "a.c", "int main;");
  auto zipped = [&](const char* method) {
    auto r = run_program("python3", {"-c",
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', getattr(zipfile, sys.argv[2])) as z:\n"
                                     "    z.writestr('project/a.c', 'int main;' * 50)\n",
                                     (dir / "made.zip").string(), method});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir / "made.zip");
  };
  // An announcement as make writes it, of another deposit.
  const std::string other = "{\n  \"BASE_NAME\": \"other\",\n  \"CERTIFICAAT\": \"notaris-test\",\n}";
  struct Case {
    std::string name, content, word;
  };
  for (const Case& c : std::vector<Case>{
           {"package.json", "{\"name\": \"project\", \"version\": \"1.0.0\"}\n", "aanmeldbericht"},
           {"package.json", other, "aanmeldbericht"},
           {"package.zip", zipped("ZIP_DEFLATED"), "archief"},
           {"package.zip", zipped("ZIP_STORED"), "archief"},
           {"package.zip", "", "archief"},
           {"package.csv", "name,size\nproject,1\n", "bestandenlijst"},
           {"package.bin", std::string(1000, 'b'), "depotobject"},
       }) {
    SCOPED_TRACE(c.name + ": " + c.content.substr(0, 40));
    write_file(src / c.name, c.content);
    auto r = run_make(platform.base_url(), platform.client_env(), src, "2024-017", src, {"package"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: Uitvoerbestand '" + native(src / c.name) +
                  "' zou een bestand van de bronmap vervangen: het is geen " + c.word +
                  " van een eerder depot\n"
                  "Geef de uitvoerbestanden een andere naam als derde argument (BASE_NAME): arcela make 2024-017 " +
                  native(src) + " BASE_NAME\n" +
                  "of schrijf ze buiten de bronmap: arcela --output-folder OUTPUT_FOLDER make 2024-017 " + native(src) +
                  "\n");
    EXPECT_EQ(after_banner(r.out), "");  // the platform was not asked
    EXPECT_EQ(read_file(src / c.name), c.content);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(src)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << fmt::format("{}", fmt::join(names, " "));
    fs::remove(src / c.name);
  }
  // Under another base name the same files are the folder's own, archived.
  write_file(src / "package.json", "{}");
  auto r = run_make(platform.base_url(), platform.client_env(), src, "42", src, {"deposit"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(read_file(src / "deposit.json"))["FILE_COUNT"], 1);
}

// A folder at any of the four output names, beside the source or inside it,
// is refused by its name before the platform is asked, and stays as it is.
TEST_F(Make, AFolderAtAnOutputNameIsRefusedByItsNameBeforeTheWork) {
  fs::path src = dir / "project";
  write_file(src / "a.c", "int main;");
  for (const fs::path& folder : {out, src}) {
    for (const char* ext : {".zip", ".bin", ".csv", ".json"}) {
      SCOPED_TRACE(native(folder) + " " + ext);
      fs::path taken = folder / (std::string("dep") + ext);
      fs::create_directories(taken / "kept");
      auto r = run_make(platform.base_url(), platform.client_env(), folder, "42", src, {"dep"});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "Error: Uitvoerbestand '" + native(taken) + "': Is a directory (os error 21)\n");
      EXPECT_EQ(after_banner(r.out), "");  // the platform was not asked
      EXPECT_TRUE(fs::is_directory(taken / "kept"));
      fs::remove_all(taken);
      for (const char* other : {".zip", ".bin", ".csv", ".json"})
        EXPECT_FALSE(fs::exists(folder / (std::string("dep") + other))) << other;
    }
  }
}

// A source folder named through ".." is the folder it resolves to, for the
// archive's names and the file list's folders alike, so that the deposit
// verifies; "." keeps the names it always had ("./src/a.c").
TEST_F(Make, ASourceNamedThroughDotsVerifies) {
  fs::path project = dir / "project";
  write_file(project / "Unix" / "support" / "X", "x");
  write_file(project / "src" / "a.c", "a");
  write_file(project / "README", "r");
  fs::copy_file(test_keys(1).private_key, out / "notary.key");
  struct Case {
    fs::path cwd;
    std::string source, first;
  };
  for (const Case& c : std::vector<Case>{
           {project / "Unix", "..", "project/"},
           {dir.path(), native(project / "Unix" / ".."), "project/"},
           {project / "src", "../../project/src/../Unix/..", "project/"},
           {project, ".", "./"},
       }) {
    SCOPED_TRACE(c.source);
    auto r = run_arcela({platform.base_url(), "--output-folder", native(out), "make", "42", c.source, "dep"},
                        {.cwd = c.cwd, .env = platform.client_env()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto listing = run_program("unzip", {"-Z1", (out / "dep.zip").string()});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    EXPECT_TRUE(listing.out.starts_with(c.first)) << listing.out;
    EXPECT_EQ(std::count(listing.out.begin(), listing.out.end(), '\n'), 3) << listing.out;
    auto verified = run_arcela({"--input-folder", native(out), "verify", "dep.json", native(out / "notary.key")});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    EXPECT_TRUE(verified.out.ends_with("Depotobject geverifieerd: het archief bevat precies de bestandenlijst\n"))
        << verified.out;
  }
}

// What would end a make after the platform's answer ends it before the
// question: an output folder that is missing or cannot be written.
TEST_F(Make, AnOutputFolderThatCannotBeWrittenEndsItBeforeThePlatform) {
  write_file(dir / "proj" / "a.txt", "a");
  auto r = run_make(platform.base_url(), platform.client_env(), dir / "missing", "42", dir / "proj");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Map '" + native(dir / "missing") + "': " + os_error(ENOENT) + "\n");
  EXPECT_EQ(after_banner(r.out), "");
  if (windows_build()) return;  // a folder's mode bits say nothing to Windows
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  r = run_arcela_unprivileged(
      dir.path(), {platform.base_url(), "--output-folder", native(dir / "locked"), "make", "42", native(dir / "proj")},
      platform.client_env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Map '" + native(dir / "locked") + "': " + os_error(EACCES) + "\n");
  EXPECT_EQ(after_banner(r.out), "");
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

// A shared folder, sticky as /tmp is, where the earlier deposit's file list
// now belongs to someone else: the archive and the object can be replaced,
// the list cannot, so the two are put back when the list fails, and the
// earlier deposit stands as it was, the same files under the same names.
TEST_F(Make, AnOutputThatCannotBeReplacedPutsTheEarlierOnesBack) {
  if (windows_build() || ::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file someone else's";
  fs::path source = write_source_tree(dir.path());
  fs::permissions(out, fs::perms::all | fs::perms::sticky_bit);
  auto make_as_nobody = [&] {
    return run_arcela_unprivileged(
        dir.path(), {platform.base_url(), "--output-folder", native(out), "make", "42", native(source)},
        platform.client_env());
  };
  auto first = make_as_nobody();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::string list = read_file(out / "proj.csv");
  fs::remove(out / "proj.csv");
  write_file(out / "proj.csv", list);  // root's now
  // Each file's bytes and inode, by name.
  auto seen = [&] {
    std::map<std::string, std::pair<std::string, ino_t>> files;
    for (const auto& entry : fs::directory_iterator(out)) {
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      files[entry.path().filename().string()] = {read_file(entry.path()), st.st_ino};
    }
    return files;
  };
  const auto before = seen();
  ASSERT_EQ(before.size(), 4u);
  write_file(source / "readme.txt", "Een ander depot.\n");
  auto second = make_as_nobody();
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_EQ(second.err, "Error: Schrijven naar '" + native(out / "proj.csv") + "' mislukt: " + os_error(EPERM) + "\n");
  EXPECT_TRUE(seen() == before) << "the earlier deposit changed";
}

// A file that cannot be read is named, as fingerprint names it.
TEST_F(Make, AnUnreadableSourceFileIsNamed) {
  if (windows_build()) GTEST_SKIP() << "file modes are POSIX";
  write_file(dir / "proj" / "ok.txt", "x");
  write_file(dir / "proj" / "sub" / "secret.txt", "x");
  fs::permissions(dir / "proj" / "sub" / "secret.txt", fs::perms::none);
  fs::permissions(out, fs::perms::all);
  auto r = run_arcela_unprivileged(
      dir.path(), {platform.base_url(), "--output-folder", native(out), "make", "42", native(dir / "proj")},
      platform.client_env());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "Error: Bestand '" + native(dir / "proj" / "sub" / "secret.txt") + "': " + os_error(EACCES) + "\n");
  EXPECT_TRUE(fs::is_empty(out));
}

// make takes the checksums for its file list from the read that archives
// each file; its list is still what fingerprint lists, file links and all,
// on one thread or two, except the folder behind a link: the archive does
// not enter it, so neither does the list.
TEST_F(Make, FileListIsTheFingerprintsOnOneOrTwoThreads) {
  fs::path src = dir / "proj";
  write_file(src / "a.txt", "a");
  write_file(src / "sub" / "large.bin", std::string(1048576 * 2 + 5, 'l'));
  write_file(dir / "elsewhere" / "only-through-a-link.txt", "listed, not archived");
  fs::create_directory_symlink(dir / "elsewhere", src / "folder-link");
  fs::create_symlink(src / "a.txt", src / "file-link");
  fs::create_symlink("nowhere", src / "dangling");
  fs::create_directories(dir / "fp");
  auto fingerprint = run_arcela({"--output-folder", native(dir / "fp"), "fingerprint", native(src)});
  ASSERT_EQ(fingerprint.exit_code, 0) << fingerprint.err;
  std::string expected = read_file(dir / "fp" / "proj.csv");
  const std::string linked_row = listed_row(src / "folder-link", "only-through-a-link.txt") + ",20,";
  ASSERT_NE(expected.find(linked_row), std::string::npos);
  // Under wine the link is a folder like any other, archived and listed.
  if (links_and_unix_names_seen())
    expected.erase(expected.find(linked_row), expected.find('\n', expected.find(linked_row)) + 1 - expected.find(linked_row));
  std::vector<std::string> outs;
  for (const char* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(threads);
    auto env = platform.client_env();
    env["ARCELA_THREADS"] = threads;
    auto r = run_make(platform.base_url(), env, out, "42", src);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(out / "proj.csv"), expected);
    outs.push_back(after_banner(r.out));
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(outs[0], outs[2]);
  // wine does not list a link that leads nowhere.
  if (links_and_unix_names_seen()) {
    EXPECT_NE(outs[0].find("   Skipping: " + native(src / "dangling") + " (not a file or directory)\n"),
              std::string::npos)
        << outs[0];
  }
  if (links_and_unix_names_seen()) {
    EXPECT_NE(outs[0].find("   Skipping: " + native(src / "folder-link") + " (link to a folder)\n"), std::string::npos)
        << outs[0];
  }
}

TEST_F(Make, ASecondRunHasANewSessionKey) {
  write_file(dir / "proj" / "a.txt", "a");
  ASSERT_EQ(make("42", dir / "proj").exit_code, 0);
  auto first = nlohmann::json::parse(read_file(out / "proj.json"));
  ASSERT_EQ(make("42", dir / "proj").exit_code, 0);
  auto second = nlohmann::json::parse(read_file(out / "proj.json"));
  EXPECT_NE(first["KEY"], second["KEY"]);
  EXPECT_NE(first["CHECKSUM"], second["CHECKSUM"]);
  EXPECT_EQ(first["FINGERPRINT"], second["FINGERPRINT"]);
}

}  // namespace
