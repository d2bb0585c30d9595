// The Windows build beside the Linux one: what either makes (key pair,
// depot object, file list, announcement) the other opens and verifies, and
// the window under wine on a private X server with its tabs and the
// clipboard. Runs in the Windows lane only (tools/windows/test.sh), where
// the program under test is arcela.exe and the build's own is the Linux one.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deposit.h"
#include "keys.h"
#include "platform.h"
#include "probe.h"
#include "program.h"
#include "testing.h"
#include "wine.h"
#include "x11.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing_support;

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_build()) GTEST_SKIP() << "for the Windows lane (tools/windows/test.sh)";
  }
};

// One of the two builds, run the way a user of it would: the Windows one
// given Windows paths.
struct Build {
  bool windows;
  const char* platform;
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    if (windows) return run_arcela(args, options);
    RunOptions o = options;
    o.env.try_emplace("ARCELA_HOST", std::nullopt);
    o.env.try_emplace("ARCELA_KEY", std::nullopt);
    return run_program((build_dir() / "arcela" / "arcela").string(), args, o);
  }
  std::string path(const fs::path& p) const { return windows ? native(p) : p.string(); }
};

const Build kWindows{true, "windows x86_64"};
const Build kLinux{false, "linux x86_64"};

struct Crossing {
  const Build* maker;
  const Build* opener;
};

void PrintTo(const Crossing& crossing, std::ostream* out) {
  *out << (crossing.maker->windows ? "made on Windows, opened on Linux" : "made on Linux, opened on Windows");
}

class WindowsCrossing : public Windows, public ::testing::WithParamInterface<Crossing> {};

// The maker makes the notary's key pair and a deposit for it; the opener
// unwraps the session key, decrypts the object to the maker's archive byte
// for byte, verifies the deposit and finds the maker's file list equal to
// the source folder.
TEST_P(WindowsCrossing, KeyPairDepositAndAnnouncementOpenOnTheOtherBuild) {
  const Build& maker = *GetParam().maker;
  const Build& opener = *GetParam().opener;
  TempDir dir;
  fs::path keys = dir / "keys", made = dir / "made", in = dir / "in", out = dir / "out";
  for (const fs::path& p : {keys, made, in, out}) fs::create_directories(p);

  auto cert = maker.run({"--output-folder", maker.path(keys), "cert"});
  ASSERT_EQ(cert.exit_code, 0) << cert.out << cert.err;
  ASSERT_TRUE(fs::exists(keys / "private.key") && fs::exists(keys / "public.key"));

  TestPlatform platform({.notary_public_key = keys / "public.key"});
  ASSERT_TRUE(platform.running());
  fs::path source = write_source_tree(dir.path());
  auto make = maker.run({platform.base_url(), "--output-folder", maker.path(made), "make", "42", maker.path(source)},
                        {.env = platform.client_env()});
  ASSERT_EQ(make.exit_code, 0) << make.out << make.err;
  EXPECT_EQ(json_text(made / "proj.json", "PLATFORM"), maker.platform);

  // key: the session key, as the maker's own build unwraps it.
  std::string key = json_text(made / "proj.json", "KEY");
  auto theirs = opener.run({"key", key, opener.path(keys / "private.key")});
  auto ours = maker.run({"key", key, maker.path(keys / "private.key")});
  ASSERT_EQ(theirs.exit_code, 0) << theirs.out << theirs.err;
  EXPECT_EQ(after_banner(theirs.out), after_banner(ours.out));

  // from-announcement: the archive the maker packed, byte for byte.
  for (const char* name : {"proj.bin", "proj.csv", "proj.json"}) fs::copy_file(made / name, in / name);
  fs::copy_file(keys / "private.key", in / "private-notaris-test.key");
  auto opened = opener.run({"--input-folder", opener.path(in), "--output-folder", opener.path(out),
                            "from-announcement", "proj.json"});
  ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
  EXPECT_EQ(read_file(out / "proj.zip"), read_file(made / "proj.zip"));

  // verify: every check passes on the other build.
  auto verified = opener.run({"--input-folder", opener.path(in), "--output-folder", opener.path(dir / "empty"),
                              "verify", "proj.json"});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_TRUE(verified.out.ends_with("Depotobject geverifieerd: het archief bevat precies de bestandenlijst\n"))
      << verified.out;

  // The maker's file list against the source folder and against its own
  // archive, read by the opener: the same files under the same paths,
  // whichever build joined them (Windows with a backslash, its rows holding
  // whole paths).
  for (const fs::path& other : {source, made / "proj.zip"}) {
    auto diff = opener.run({"diff", "--exit-code", opener.path(made / "proj.csv"), opener.path(other)});
    EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    EXPECT_NE(diff.out.find("Ongewijzigde bestanden: 3 (100.00%)\nToegevoegd: 0 (0.00%)\nVerplaatst: 0 (0.00%)\n"
                            "Verwijderd: 0 (0.00%)\nGewijzigd: 0 (0.00%)\nAantal oude bestanden: 3\n"
                            "Aantal nieuwe bestanden: 3\nGroei: 0 bytes\n"),
              std::string::npos)
        << other << diff.out;
  }
}

// The same road with names no code page but UTF-8 holds, given as
// arguments and made by the program: a source folder, a base name, key
// files, folders and the announcement. Each build writes and finds the
// files under exactly these names, and opens the other build's.
TEST_P(WindowsCrossing, NonAsciiNamesCrossBothWays) {
  const Build& maker = *GetParam().maker;
  const Build& opener = *GetParam().opener;
  TempDir dir;
  fs::path keys = dir / "sleutels é", made = dir / "gemaakt ü", in = dir / "in ë", out = dir / "uit ö";
  for (const fs::path& p : {keys, made, in, out}) fs::create_directories(p);
  write_file(dir / "map é" / "bestand ß.txt", "inhoud");
  write_file(dir / "map é" / "sub ø" / "ñ.txt", "meer");

  auto cert = maker.run({"--output-folder", maker.path(keys), "cert"});
  ASSERT_EQ(cert.exit_code, 0) << cert.out << cert.err;
  fs::copy_file(keys / "private.key", in / "sleutel é.key");

  auto fingerprint = maker.run({"--output-folder", maker.path(made), "fingerprint", "map é"}, {.cwd = dir.path()});
  ASSERT_EQ(fingerprint.exit_code, 0) << fingerprint.out << fingerprint.err;
  EXPECT_TRUE(fs::exists(made / "map é.csv")) << fingerprint.out;

  TestPlatform platform({.notary_public_key = keys / "public.key"});
  ASSERT_TRUE(platform.running());
  auto make = maker.run({platform.base_url(), "--output-folder", maker.path(made), "make", "42", "map é", "depot ü"},
                        {.cwd = dir.path(), .env = platform.client_env()});
  ASSERT_EQ(make.exit_code, 0) << make.out << make.err;
  for (const char* ext : {".zip", ".bin", ".csv", ".json"})
    EXPECT_TRUE(fs::exists(made / ("depot ü" + std::string(ext)))) << ext << make.out;
  EXPECT_EQ(json_text(made / "depot ü.json", "BASE_NAME"), "depot ü");
  for (const char* ext : {".bin", ".csv", ".json"}) fs::copy_file(made / ("depot ü" + std::string(ext)), in / ("depot ü" + std::string(ext)));

  std::string key = json_text(made / "depot ü.json", "KEY");
  auto unwrapped = opener.run({"key", key, "sleutel é.key"}, {.cwd = in});
  ASSERT_EQ(unwrapped.exit_code, 0) << unwrapped.out << unwrapped.err;
  std::string session = after_banner(unwrapped.out);
  ASSERT_TRUE(session.starts_with("Ontsleutelde sessie key: ")) << session;
  session = session.substr(25, 64);

  const std::vector<std::string> folders = {"--input-folder", opener.path(in), "--output-folder", opener.path(out)};
  auto with_folders = [&](std::vector<std::string> args) {
    args.insert(args.begin(), folders.begin(), folders.end());
    return args;
  };
  auto opened = opener.run(with_folders({"from-announcement", "depot ü.json", "sleutel é.key"}));
  ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
  EXPECT_EQ(read_file(out / "depot ü.zip"), read_file(made / "depot ü.zip"));
  fs::remove(out / "depot ü.zip");

  auto verified = opener.run(with_folders({"verify", "depot ü.json", "sleutel é.key"}));
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_TRUE(verified.out.ends_with("Depotobject geverifieerd: het archief bevat precies de bestandenlijst\n"))
      << verified.out;

  auto decrypted = opener.run(with_folders({"decrypt", "depot ü.bin", session}));
  ASSERT_EQ(decrypted.exit_code, 0) << decrypted.out << decrypted.err;
  EXPECT_EQ(read_file(out / "depot ü.zip"), read_file(made / "depot ü.zip"));

  // The licensor's key under a name of the same kind signs what is sent.
  fs::copy_file(test_keys(0).private_key, in / "licentiegever é.key");
  auto sent = opener.run({platform.base_url(), "--input-folder", opener.path(in), "send", "depot ü.json",
                          "licentiegever é.key"},
                         {.env = platform.client_env()});
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_TRUE(sent.out.ends_with("OK\n")) << sent.out;
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsCrossing,
                         ::testing::Values(Crossing{&kWindows, &kLinux}, Crossing{&kLinux, &kWindows}),
                         [](const ::testing::TestParamInfo<Crossing>& param) {
                           return std::string(param.param.maker->windows ? "MadeOnWindows" : "MadeOnLinux");
                         });

// The rows of a CSV file, header first, the rest sorted: each build lists
// a folder in the order its system gives.
std::vector<std::string> rows(const std::string& csv) {
  std::vector<std::string> lines;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
  return lines;
}

// The same folder fingerprinted by both builds. Windows joins with a
// backslash, so a file's path does not begin with its folder and "/": the
// file field holds the whole path. diff reads such a row as its folder and
// name, so each build's diff of the other's list against the folder, and of
// the two lists, finds every file unchanged.
TEST_F(Windows, FingerprintsOfBothBuildsDescribeTheSameFiles) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  write_file(dir / "src/sub/deep/b.txt", "b");
  fs::create_directories(dir / "linux");
  fs::create_directories(dir / "windows");
  for (const Build* build : {&kLinux, &kWindows}) {
    fs::path folder = dir / (build->windows ? "windows" : "linux");
    auto r = build->run({"--output-folder", build->path(folder), "fingerprint", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  EXPECT_EQ(rows(read_file(dir / "linux/src.csv")),
            (std::vector<std::string>{"folder,file,size,hash", "./src,a.txt,1,0cc175b9c0f1b6a831c399e269772661",
                                      "./src/sub/deep,b.txt,1,92eb5ffee6ae2fec3ad71c777531578f"}));
  EXPECT_EQ(rows(read_file(dir / "windows/src.csv")),
            (std::vector<std::string>{"folder,file,size,hash", ".\\src,.\\src\\a.txt,1,0cc175b9c0f1b6a831c399e269772661",
                                      ".\\src\\sub\\deep,.\\src\\sub\\deep\\b.txt,1,92eb5ffee6ae2fec3ad71c777531578f"}));
  for (const Build* build : {&kLinux, &kWindows}) {
    fs::path other = dir / (build->windows ? "linux" : "windows") / "src.csv";
    fs::path own = dir / (build->windows ? "windows" : "linux") / "src.csv";
    for (const fs::path& against : {dir / "src", own}) {
      auto r = build->run({"diff", "--exit-code", build->path(other), build->path(against)}, {.cwd = dir.path()});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Ongewijzigde bestanden: 2 (100.00%)\n"
                           "Toegevoegd: 0 (0.00%)\n"
                           "Verplaatst: 0 (0.00%)\n"
                           "Verwijderd: 0 (0.00%)\n"
                           "Gewijzigd: 0 (0.00%)\n"),
                std::string::npos)
          << build->platform << " " << against << r.out;
    }
  }
}

// A file held open by another Windows program (hold_file.exe, built beside
// arcela.exe from tests/support/windows/hold_file.c) for reading, sharing
// everything but deletion, as a spreadsheet holds the file it shows; let go
// when the object goes.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& file)
      : file_(file), process_(arcela_binary(), {native(file)}, {{"ARCELA_EXE", hold_file_exe()}}) {
    held_ = process_.next_line([](std::string_view line) { return line.starts_with("held"); }, 60000).has_value();
  }
  ~HeldOpen() {
    fs::path release = file_;
    release += ".release";
    write_file(release, "");
    EXPECT_EQ(process_.wait(60000), 0) << process_.err();
    fs::remove(release);
  }
  bool held() const { return held_; }

 private:
  static std::string hold_file_exe() {
    const char* exe = std::getenv("ARCELA_EXE");
    return (fs::path(exe ? exe : "build/windows/arcela.exe").parent_path() / "hold_file.exe").string();
  }
  fs::path file_;
  Process process_;
  bool held_ = false;
};

// Every file of a folder by name, with its bytes (folders left out).
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!entry.is_directory()) files[entry.path().filename().string()] = read_file(entry);
  return files;
}

// Windows cannot replace a file that another program holds open without
// sharing deletion. make and cert find that out before any name changes, so
// a deposit or key pair with one file held open stays exactly as it was,
// nothing else beside it; let go, the next run replaces it whole.
TEST_F(Windows, AFileHeldOpenLeavesTheEarlierFilesAsTheyWere) {
  TempDir dir;
  fs::path keys = dir / "keys", made = dir / "made";
  fs::create_directories(keys);
  fs::create_directories(made);
  auto cert = [&] { return kWindows.run({"--output-folder", native(keys), "cert"}); };
  ASSERT_EQ(cert().exit_code, 0);
  TestPlatform platform({.notary_public_key = keys / "public.key"});
  ASSERT_TRUE(platform.running());
  fs::path source = write_source_tree(dir.path());
  auto make = [&] {
    return kWindows.run({platform.base_url(), "--output-folder", native(made), "make", "42", native(source)},
                        {.env = platform.client_env()});
  };
  auto first = make();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const auto deposit = contents(made);
  ASSERT_EQ(deposit.size(), 4u);
  write_file(source / "readme.txt", "Een ander depot.\n");
  for (const char* name : {"proj.csv", "proj.zip", "proj.json"}) {
    HeldOpen held(made / name);
    ASSERT_TRUE(held.held()) << name;
    auto failed = make();
    EXPECT_EQ(failed.exit_code, 1) << name << failed.out;
    EXPECT_TRUE(failed.err.starts_with("Error: Schrijven naar '" + native(made / name) + "' mislukt: ")) << failed.err;
    EXPECT_EQ(contents(made), deposit) << name;
  }
  auto remade = make();
  ASSERT_EQ(remade.exit_code, 0) << remade.out << remade.err;
  EXPECT_NE(contents(made).at("proj.bin"), deposit.at("proj.bin"));
  auto verified = kWindows.run({"--input-folder", native(made), "--output-folder", native(dir / "empty"), "verify",
                                "proj.json", native(keys / "private.key")});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;

  // cert: neither a new private key beside the old public key, nor a
  // backup of a pair that does not belong together.
  const auto pair = contents(keys);
  ASSERT_EQ(pair.size(), 2u);
  {
    HeldOpen held(keys / "public.key");
    ASSERT_TRUE(held.held());
    auto failed = cert();
    EXPECT_EQ(failed.exit_code, 1) << failed.out;
    EXPECT_TRUE(failed.err.starts_with("Error: Schrijven naar '" + native(keys / "public.key") + "' mislukt: "))
        << failed.err;
    EXPECT_EQ(contents(keys), pair);
  }
  ASSERT_EQ(cert().exit_code, 0);
  const auto renewed = contents(keys);
  ASSERT_EQ(renewed.size(), 4u);
  EXPECT_EQ(renewed.at("private.key.bak"), pair.at("private.key"));
  EXPECT_EQ(renewed.at("public.key.bak"), pair.at("public.key"));
  EXPECT_NE(renewed.at("private.key"), pair.at("private.key"));
  {
    HeldOpen held(keys / "public.key.bak");
    ASSERT_TRUE(held.held());
    EXPECT_EQ(cert().exit_code, 1);
    EXPECT_EQ(contents(keys), renewed);
  }
}

// A folder takes the name of the deposit's file list while make seals the
// object (as another program might): at the commit the archive and the
// object, already in place, go back, and the earlier deposit stands as it
// was, the same files under the same names and nothing else.
TEST_F(Windows, AFailureMidwayPutsTheEarlierDepositBack) {
  TempDir dir;
  fs::path made = dir / "made";
  fs::create_directories(made);
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  fs::path source = write_source_tree(dir.path());
  // Enough to seal that the swap comes well before the commit.
  std::string big(48u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  write_file(source / "big.bin", big);
  const std::vector<std::string> args = {platform.base_url(), "--output-folder", native(made), "make", "42",
                                         native(source)};
  auto first = kWindows.run(args, {.env = platform.client_env()});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const auto deposit = contents(made);
  write_file(source / "readme.txt", "Een ander depot.\n");

  std::map<std::string, std::optional<std::string>> env = platform.client_env();
  env.try_emplace("ARCELA_HOST", std::nullopt);
  env.try_emplace("ARCELA_KEY", std::nullopt);
  Process make(arcela_binary(), args, env);
  auto writing = [&] {
    for (const auto& entry : fs::directory_iterator(made))
      if (entry.path().filename().string().starts_with(".proj.csv.")) return true;
    return false;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(writing()) << "make created no file list";
  fs::remove(made / "proj.csv");
  write_file(made / "proj.csv/inside", "someone's");
  EXPECT_EQ(make.wait(120000), 1) << make.out() << make.err();
  EXPECT_EQ(make.err(), "Error: Schrijven naar '" + native(made / "proj.csv") + "' mislukt: " + os_error(EISDIR) + "\n");
  auto now = contents(made);
  EXPECT_EQ(read_file(made / "proj.csv/inside"), "someone's");
  now.erase("proj.csv");
  auto before = deposit;
  before.erase("proj.csv");
  EXPECT_EQ(now.size(), 3u);
  EXPECT_TRUE(now == before) << "the earlier deposit's files changed";
}

// Verbatim paths ("\\?\Z:\...", "\\?\unix\...") and shares
// ("\\srv\share\...", "\\?\UNC\srv\share\...") serve as the folders a
// command reads from and writes into; the C++ library's absolute() would
// put a share on the current drive. Wine reaches a share through a link in
// its prefix (dosdevices/unc/SERVER/SHARE), so the runs use a prefix of
// their own.
TEST_F(Windows, VerbatimAndShareFoldersAsInputAndOutput) {
  WinePrefix prefix;
  ASSERT_FALSE(prefix.path().empty());
  TempDir dir;
  fs::create_directories(fs::path(prefix.path()) / "dosdevices/unc/srv");
  fs::create_directory_symlink(dir.path(), fs::path(prefix.path()) / "dosdevices/unc/srv/share");
  write_source_tree(dir.path());  // proj
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  RunOptions options{.env = platform.client_env()};
  options.env["WINEPREFIX"] = prefix.path();
  // The prefix's server and services start with the first run and outlive
  // it: started here with nothing to hold, not with a run's output pipes.
  auto started = run_program("sh", {"-c", "\"$0\" --version >/dev/null 2>&1", arcela_binary()},
                             {.env = {{"WINEPREFIX", prefix.path()}}});
  ASSERT_EQ(started.exit_code, 0);

  // The folder `name` in `dir`, spelt each way.
  const std::vector<std::function<std::string(const std::string&)>> forms = {
      [&](const std::string& name) { return "\\\\?\\" + native(dir / name); },
      [&](const std::string& name) { return "\\\\?\\unix" + native(dir / name).substr(2); },
      [&](const std::string& name) { return "\\\\srv\\share\\" + name; },
      [&](const std::string& name) { return "\\\\?\\UNC\\srv\\share\\" + name; },
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const auto& form = forms[i];
    std::string made = "made" + std::to_string(i), opened = "opened" + std::to_string(i);
    fs::create_directories(dir / made);
    fs::create_directories(dir / opened);
    auto make = run_arcela({platform.base_url(), "--output-folder", form(made), "make", "42", form("proj")}, options);
    ASSERT_EQ(make.exit_code, 0) << form(made) << make.out << make.err;
    for (const char* ext : {".zip", ".bin", ".csv", ".json"})
      EXPECT_TRUE(fs::exists(dir / made / ("proj" + std::string(ext)))) << form(made) << ext;
    fs::copy_file(test_keys(1).private_key, dir / made / "private-notaris-test.key");

    auto verified = run_arcela({"--input-folder", form(made), "verify", "proj.json"}, options);
    EXPECT_EQ(verified.exit_code, 0) << form(made) << verified.out << verified.err;
    auto from = run_arcela(
        {"--input-folder", form(made), "--output-folder", form(opened), "from-announcement", "proj.json"}, options);
    ASSERT_EQ(from.exit_code, 0) << form(made) << from.out << from.err;
    EXPECT_EQ(read_file(dir / opened / "proj.zip"), read_file(dir / made / "proj.zip")) << form(opened);

    auto fingerprint = run_arcela({"--output-folder", form(opened), "fingerprint", form("proj")}, options);
    ASSERT_EQ(fingerprint.exit_code, 0) << form(opened) << fingerprint.out << fingerprint.err;
    EXPECT_TRUE(fs::exists(dir / opened / "proj.csv")) << form(opened);

    // The list against its folder: the same files, and each side's prefix
    // as the folder was given, in backslashes.
    auto diff = run_arcela({"diff", "--exit-code", form(opened) + "\\proj.csv", form("proj")}, options);
    EXPECT_EQ(diff.exit_code, 0) << form("proj") << diff.out << diff.err;
    EXPECT_NE(diff.out.find("Reading fingerprint from dir: " + form("proj") + "\n   stripping common prefix: " +
                            form("proj") + "\n"),
              std::string::npos)
        << diff.out;
    EXPECT_NE(diff.out.find(".csv\n   stripping common prefix: " + form("proj") + "\n"), std::string::npos) << diff.out;
  }
}

// An argument that starts with "/" is a path (from the root of the current
// drive), not an option as the argument parser takes it on Windows by
// default. run_arcela hands an absolute Unix path over as Z:\...; these go
// as they are, and the run's folder is on Z:, where they lead to the same place.
TEST_F(Windows, ArgumentsThatStartWithASlashArePaths) {
  TempDir dir;
  write_file(dir / "src" / "a.txt", "a");
  fs::create_directories(dir / "out");
  auto r = run_program(arcela_binary(), {"--output-folder", (dir / "out").string(), "fingerprint", (dir / "src").string()},
                       {.cwd = dir.path(), .env = {{"ARCELA_HOST", std::nullopt}, {"ARCELA_KEY", std::nullopt}}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "src.csv")) << r.out;
}

// Names that Windows cannot hold ("|" is allowed in no name): the error
// says which name, a folder's when the folder cannot be, an output's own
// before any work when only its name is at fault.
TEST_F(Windows, NamesTheSystemCannotHoldAreNamed) {
  TempDir dir;
  write_file(dir / "src" / "a.txt", "a");
  for (const std::string command : {"fingerprint", "cert"}) {
    std::vector<std::string> args = {"--output-folder", "a|b", command};
    if (command == "fingerprint") args.push_back("src");
    auto r = run_arcela(args, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.err, "Error: Map 'a|b': " + os_error(ENOENT) + "\n") << command;
  }
  auto r = run_arcela({"http://127.0.0.1:9/", "make", "42", "src", "x|y"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Uitvoerbestand '.\\x|y.zip': Windows staat het teken '|' niet toe in een naam\n");
  EXPECT_EQ(after_banner(r.out), "");
}

// A file that another program holds open without sharing (as a spreadsheet
// does) is in use: said so, with its name. The holder is a small Windows
// program built here and run in the wine server the program under test uses.
TEST_F(Windows, AFileHeldByAnotherProgramIsInUse) {
  TempDir dir;
  write_file(dir / "hold.c",
             "#include <windows.h>\n"
             "#include <stdio.h>\n"
             "int wmain(int argc, wchar_t** argv) {\n"
             "  if (argc != 2) return 2;\n"
             "  HANDLE h = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);\n"
             "  if (h == INVALID_HANDLE_VALUE) { printf(\"error %lu\\n\", GetLastError()); return 1; }\n"
             "  printf(\"held\\n\");\n"
             "  fflush(stdout);\n"
             "  Sleep(300000);\n"
             "  return 0;\n"
             "}\n");
  auto built = run_program("x86_64-w64-mingw32-gcc",
                           {"-municode", "-o", (dir / "hold.exe").string(), (dir / "hold.c").string()});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  fs::copy_file(test_keys(1).private_key, dir / "held.key");
  const char* prefix = std::getenv("WINEPREFIX");
  Process holder("wine", {(dir / "hold.exe").string(), native(dir / "held.key")},
                 {{"WINEPREFIX", prefix && *prefix ? prefix : "/var/cache/arcela/windows/wine"},
                  {"WINEDEBUG", "-all"},
                  {"WINEARCH", "win64"},
                  {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
  ASSERT_TRUE(holder.next_line([](std::string_view line) { return line.starts_with("held"); }, 60000)) << holder.out();

  auto r = run_arcela({"key", "00", "held.key"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Sleutelbestand 'held.key' (argument KEY_FILE): File is in use by another program (os error 139)\n");
}

// The window of arcela.exe under wine on a server of its own, read
// through its test probe (F12 prints the widget tree).
class WineWindow {
 public:
  explicit WineWindow(const std::vector<std::string>& args = {})
      : process_(arcela_binary(), args,
                 {{"DISPLAY", display_.name()},
                  {"WINEPREFIX", wine_.path()},
                  {"ARCELA_TEST_PROBE", "1"},
                  {"ARCELA_TEST_CHOOSER", native(dir_ / "chooser-answer")},
                  {"ARCELA_HOST", std::nullopt},
                  {"ARCELA_KEY", std::nullopt}}) {
    // The first window of a wine process may take a while on a busy machine.
    auto windows = display_.windows_of(process_.pid(), 1, 60000);
    if (windows.empty()) {
      ADD_FAILURE() << "no window on " << display_.name() << "; output:\n" << process_.out() << process_.err();
      return;
    }
    window_ = windows.front();
  }

  const VirtualDisplay& display() const { return display_; }
  unsigned long id() const { return window_; }
  bool shown() const { return window_ != 0; }
  const TempDir& dir() const { return dir_; }
  const std::string& out() const { return process_.out(); }

  std::vector<json> widgets() {
    display_.focus(window_);
    display_.key("F12");
    auto line = process_.next_line([](std::string_view l) { return l.starts_with("probe {\"event\":\"windows\""); });
    if (!line) {
      ADD_FAILURE() << "no widget tree; output:\n" << process_.out() << process_.err();
      return {};
    }
    return testing_support::probe_widgets(json::parse(line->substr(6)));
  }
  json widget(const std::string& label) {
    for (const json& w : widgets())
      if (w["label"] == label && w["visible"] == true) return w;
    ADD_FAILURE() << "no visible widget " << label;
    return json::object({{"value", ""}, {"screen_x", 0}, {"screen_y", 0}, {"w", 0}, {"h", 0}});
  }
  void click(const std::string& label) {
    json w = widget(label);
    display_.click(w["screen_x"].get<int>() + w["w"].get<int>() / 2, w["screen_y"].get<int>() + w["h"].get<int>() / 2);
  }
  void click_tab(const std::string& title) {
    auto point = testing_support::tab_point(widgets(), title);
    if (!point) {
      ADD_FAILURE() << "no tab " << title;
      return;
    }
    display_.click(point->first, point->second);
  }
  /// The value of `label` once it is `expected`, or after 30 seconds.
  std::string await_value(const std::string& label, const std::string& expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string got = widget(label)["value"];
    while (got != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      got = widget(label)["value"];
    }
    return got;
  }
  void answer_chooser(const std::string& answer) { write_file(dir_.path() / "chooser-answer", answer + "\n"); }
  void screenshot(const std::string& name) {
    fs::path folder = build_dir() / "screenshots";
    fs::create_directories(folder);
    display_.screenshot(window_, (folder / (name + ".png")).string());
  }
  int close() {
    display_.close_window(window_);
    return process_.wait(30000);
  }

 private:
  VirtualDisplay display_;
  WinePrefix wine_;
  TempDir dir_;
  Process process_;
  unsigned long window_ = 0;
};

TEST_F(Windows, WindowOpensWithItsThreeTabs) {
  WineWindow app;
  ASSERT_TRUE(app.shown());
  EXPECT_TRUE(app.display().window_name(app.id()).starts_with("arcela tool v")) << app.display().window_name(app.id());
  std::vector<std::string> titles;
  for (const json& w : app.widgets())
    if (w["kind"] == "tabs") {
      EXPECT_EQ(w["value"], "Notaris\t\t");
      for (const json& t : w["titles"]) titles.push_back(t["label"]);
    }
  EXPECT_EQ(titles, (std::vector<std::string>{"Notaris\t\t", "Licentiegever\t\t", "Certificaten\t\t"}));
  app.screenshot("windows-notaris");
  EXPECT_EQ(app.close(), 0);
}

// A URL alone or "gui" opens the window as no arguments do; only the run
// without a subcommand says it was given none.
TEST_F(Windows, UrlAloneOrGuiOpensTheWindow) {
  for (auto args : std::vector<std::vector<std::string>>{{"http://127.0.0.1:9/"}, {"gui"}}) {
    WineWindow app(args);
    ASSERT_TRUE(app.shown()) << args.back();
    EXPECT_EQ(app.close(), 0) << args.back();
    bool notice = app.out().find("No arguments provided: Starting GUI...\n") != std::string::npos;
    EXPECT_EQ(notice, args.back() != "gui") << app.out();
  }
}

// Paste an object key from the clipboard into the notary page and copy the
// session key it shows: both through wine's bridge to the X clipboard.
TEST_F(Windows, ClipboardCarriesTheKeysBothWays) {
  WineWindow app;
  ASSERT_TRUE(app.shown());
  TempDir dir;
  TestPlatform platform;
  ASSERT_TRUE(platform.running());
  fs::path made = dir / "made";
  fs::create_directories(made);
  auto r = run_make(platform.base_url(), platform.client_env(), made, "42", write_source_tree(dir.path()));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string object_key = json_text(made / "proj.json", "KEY");
  std::string session = session_key(made / "proj.json", test_keys(1).private_key);
  ASSERT_EQ(session.size(), 64u);

  app.answer_chooser(native(test_keys(1).private_key));
  app.click("Kies een bestand");
  EXPECT_EQ(app.await_value("Privé-sleutel:", native(test_keys(1).private_key)), native(test_keys(1).private_key));
  app.display().offer_clipboard(object_key + "\n");
  app.click("Object-sleutel:");
  app.display().key("ctrl+a");
  app.display().key("ctrl+v");
  EXPECT_EQ(app.await_value("Eenmalige sleutel:", session), session);
  // All 64 digits show in the field.
  json key_field = app.widget("Eenmalige sleutel:");
  EXPECT_LE(key_field["text_w"].get<int>(), key_field["text_room"].get<int>()) << key_field;
  app.screenshot("windows-notaris-ingevuld");
  app.click("Kopieer");
  app.widgets();  // every event handled
  EXPECT_EQ(app.display().clipboard(), session);
  EXPECT_EQ(app.close(), 0);
}

// The licensor's lines are written for cmd: a folder with a space in double
// quotes, one with a % refused with its reason.
TEST_F(Windows, LicensorLinesAreQuotedForCmd) {
  WineWindow app;
  ASSERT_TRUE(app.shown());
  app.click_tab("Licentiegever\t\t");
  app.click("Nummer:");
  app.display().type("2024-017");
  app.display().key("Tab");
  fs::path folder = app.dir() / "mijn project";
  fs::create_directories(folder);
  app.answer_chooser(native(folder));
  app.click("Kies een map");
  EXPECT_EQ(app.await_value("Depot-object maken:", "arcela make 2024-017 \"" + native(folder) + "\""),
            "arcela make 2024-017 \"" + native(folder) + "\"");
  app.answer_chooser(native(test_keys(0).private_key));
  app.click("Kies een bestand");
  std::string send = "arcela send \"mijn project.json\" " + native(test_keys(0).private_key);
  if (native(test_keys(0).private_key).find(' ') != std::string::npos)
    send = "arcela send \"mijn project.json\" \"" + native(test_keys(0).private_key) + "\"";
  EXPECT_EQ(app.await_value("Aanmeldbericht verzenden:", send), send);
  app.screenshot("windows-licentiegever");

  fs::path percent = app.dir() / "100%";
  fs::create_directories(percent);
  app.answer_chooser(native(percent));
  app.click("Kies een map");
  std::string refused =
      "Niet als opdrachtregel te schrijven: '" + native(percent) + "' bevat %, dat cmd ook tussen aanhalingstekens vervangt";
  EXPECT_EQ(app.await_value("Depot-object maken:", refused), refused);
  EXPECT_EQ(app.close(), 0);
}

}  // namespace
