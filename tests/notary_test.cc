// The notary's commands through the built program: key, decrypt and
// from-announcement, on a deposit that make wrote against the test platform.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "deposit.h"
#include "keys.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string kUnusableKey = "Error: Onbruikbare sessie-sleutel (heeft u onbedoeld een key-bestand gebruikt?)\n";

// One deposit for the whole suite: proj.{zip,bin,csv,json} in `made`.
struct Made {
  TempDir dir;
  fs::path made = dir / "made";
  std::string session_key;
};
Made* shared_deposit = nullptr;

class Notary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_deposit = new Made;
    auto r = make_test_deposit(shared_deposit->dir.path(), shared_deposit->made);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    shared_deposit->session_key = session_key(shared_deposit->made / "proj.json", test_keys(1).private_key);
    ASSERT_EQ(shared_deposit->session_key.size(), 64u);
  }
  static void TearDownTestSuite() {
    delete shared_deposit;
    shared_deposit = nullptr;
  }

  TempDir dir;
  fs::path in = dir / "in";
  fs::path out = dir / "out";
  void SetUp() override {
    ASSERT_NE(shared_deposit, nullptr);
    fs::create_directories(in);
    fs::create_directories(out);
    for (const char* ext : {".bin", ".json"}) fs::copy_file(shared_deposit->made / ("proj" + std::string(ext)), in / ("proj" + std::string(ext)));
  }
  RunResult arcela(std::vector<std::string> args, const fs::path& cwd = {}, const std::string& threads = {}) {
    std::vector<std::string> all = {"--input-folder", native(in), "--output-folder", native(out)};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options{.cwd = cwd};
    if (!threads.empty()) options.env["ARCELA_THREADS"] = threads;
    return run_arcela(all, options);
  }
  std::string json() const { return read_file(shared_deposit->made / "proj.json"); }
  std::string zip() const { return read_file(shared_deposit->made / "proj.zip"); }
};

// ---------------------------------------------------------------- key

TEST_F(Notary, KeyPrintsOnlyTheSessionKey) {
  std::string object_key = json_text(shared_deposit->made / "proj.json", "KEY");
  std::string upper = object_key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // White space around it, as a paste from a mail or a terminal brings
  // along, is no part of the key.
  for (const auto& key : {object_key, upper, " " + object_key + "  ", "\t" + object_key + "\r\n"}) {
    auto r = run_arcela({"key", key, native(test_keys(1).private_key)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(after_banner(r.out), "Ontsleutelde sessie key: " + shared_deposit->session_key + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(std::all_of(shared_deposit->session_key.begin(), shared_deposit->session_key.end(),
                          [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c); }));
}

TEST_F(Notary, KeyErrors) {
  std::string object_key = json_text(shared_deposit->made / "proj.json", "KEY");
  struct Case {
    std::string what, obj_key;
    fs::path key_file;
    std::string err;  // ending in "error:": the start of the text, OpenSSL's words following
  };
  for (const auto& c : std::vector<Case>{
           {"a digit short", object_key.substr(1) + " ", test_keys(1).private_key, "Error: Odd number of digits\n"},
           {"a blank inside", object_key.substr(0, 512) + "  " + object_key.substr(512), test_keys(1).private_key,
            "Error: Invalid character ' ' at position 512\n"},
           {"another notary", object_key, test_keys(2).private_key,
            "Error: De object-sleutel is niet te openen met sleutelbestand '" + native(test_keys(2).private_key) +
                "': die is niet met de public key daarvan versleuteld, of is beschadigd\n\nCaused by:\n    error:"},
           {"public key", object_key, test_keys(1).public_key,
            "Error: Sleutelbestand '" + native(test_keys(1).public_key) +
                "' (argument KEY_FILE): dit is een public key; hier is de private key nodig\n"},
           {"no key file", object_key, dir / "missing.key",
            "Error: Sleutelbestand '" + native(dir / "missing.key") +
                "' (argument KEY_FILE): " + testing_support::os_error(ENOENT) + "\n"},
       }) {
    auto r = run_arcela({"key", c.obj_key, native(c.key_file)});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    // OpenSSL's own words under "Caused by:" depend on the numbers of the
    // other key ("oaep decoding error", "data too large for modulus").
    if (c.err.ends_with("error:")) {
      EXPECT_TRUE(r.err.starts_with(c.err)) << c.what << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
    EXPECT_EQ(after_banner(r.out), "") << c.what;
  }
}

TEST_F(Notary, KeyFileIsTakenFromTheWorkingFolder) {
  fs::copy_file(test_keys(1).private_key, dir / "notary.key");
  std::string object_key = json_text(shared_deposit->made / "proj.json", "KEY");
  auto r = arcela({"key", object_key, "notary.key"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  fs::copy_file(test_keys(1).private_key, in / "only-here.key");
  r = arcela({"key", object_key, "only-here.key"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
}

// ---------------------------------------------------------------- decrypt

TEST_F(Notary, DecryptWritesTheArchiveBack) {
  auto r = arcela({"decrypt", "proj.bin", shared_deposit->session_key});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string o = after_banner(r.out);
  std::string first = "Ontsleutel depotobject '" + native(in / "proj.bin") + "' (2 MB) met sessiesleutel naar '" +
                      native(out / "proj.zip") + "'\n";
  EXPECT_TRUE(o.starts_with(first)) << o;
  EXPECT_TRUE(o.ends_with("\nBestand ontsleuteld naar: " + native(out / "proj.zip") + "\n")) << o;
  EXPECT_EQ(read_file(out / "proj.zip"), zip());
}

// The session key is taken without the white space around it; the object
// key given in its place is told for what it is, before anything is read.
TEST_F(Notary, DecryptTakesTheSessionKeyAsPastedAndToldFromTheObjectKey) {
  auto r = arcela({"decrypt", "proj.bin", " " + shared_deposit->session_key + "\n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(out / "proj.zip"), zip());
  fs::remove(out / "proj.zip");
  r = arcela({"decrypt", "proj.bin", json_text(shared_deposit->made / "proj.json", "KEY")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Onbruikbare sessie-sleutel: deze sleutel is 512 bytes lang, een sessiesleutel 32; dit lijkt de "
            "object-sleutel (KEY uit het aanmeldbericht)\n"
            "Ontsleutel die eerst tot de sessiesleutel met: arcela key OBJ_KEY KEY_FILE\n");
  EXPECT_EQ(after_banner(r.out), "");
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Notary, DecryptNamesTheOutputAfterTheStem) {
  for (auto [name, output] : std::vector<std::pair<std::string, std::string>>{
           {"delivery.bin", "delivery.zip"}, {"a.b.bin", "a.b.zip"}, {"archive", "archive.zip"}, {".bin", ".bin.zip"}}) {
    fs::copy_file(in / "proj.bin", in / name, fs::copy_options::overwrite_existing);
    auto r = arcela({"decrypt", name, shared_deposit->session_key});
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_TRUE(after_banner(r.out).ends_with("Bestand ontsleuteld naar: " + native(out / output) + "\n")) << name;
    EXPECT_EQ(read_file(out / output), zip()) << name;
  }
}

TEST_F(Notary, DecryptRefusesBeforeCreatingTheOutput) {
  struct Case {
    std::string what, filename, key, err;
  };
  for (const auto& c : std::vector<Case>{
           {"63 digits", "proj.bin", shared_deposit->session_key.substr(1), kUnusableKey},
           {"a key file's name", "proj.bin", "private-notaris-test.key", kUnusableKey},
           {"no stem", "..", shared_deposit->session_key, "Error: unable to derive base name from file name\n"},
           {"no object", "missing.bin", shared_deposit->session_key,
            "Error: Depotobject '" + native(dir / "in/missing.bin") + "': " + testing_support::os_error(ENOENT) + "\n"},
       }) {
    auto r = arcela({"decrypt", c.filename, c.key});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(after_banner(r.out), "") << c.what;
    EXPECT_TRUE(fs::is_empty(out)) << c.what;
  }
}

TEST_F(Notary, DecryptWithAnotherObjectsKeyFailsAtChunkOne) {
  std::string other(64, 'a');
  auto r = arcela({"decrypt", "proj.bin", other});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Decryption error (chunk 1): Cipher bytes fail verification.\n");
  EXPECT_TRUE(fs::is_empty(out));
  // The counter's line is ended before the error, so that in a log of both
  // streams the error starts on a line of its own.
  auto log = run_program("/bin/sh", {"-c", "\"$0\" \"$@\" 2>&1", arcela_binary(), "--input-folder", in.string(),
                                     "--output-folder", out.string(), "decrypt", "proj.bin", other});
  EXPECT_TRUE(log.out.ends_with("MB  \b\b\nError: Decryption error (chunk 1): Cipher bytes fail verification.\n"))
      << log.out;
}

// The output would be the depot object itself: refused, the object intact.
TEST_F(Notary, DecryptNeverOverwritesItsInput) {
  fs::copy_file(in / "proj.bin", in / "x.zip");
  std::string object = read_file(in / "x.zip");
  auto r = run_arcela({"--input-folder", native(in), "--output-folder", native(in), "decrypt", "x.zip",
                       shared_deposit->session_key});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Uitvoerbestand '" + native(in / "x.zip") +
                       "' is het depotobject zelf; het zou worden overschreven\n");
  EXPECT_EQ(read_file(in / "x.zip"), object);
  // The same file under another name: a hard link in the output folder.
  fs::create_hard_link(in / "x.zip", out / "x.zip");
  r = arcela({"decrypt", "x.zip", shared_deposit->session_key});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(in / "x.zip"), object);
  // Through another spelling of the same folder.
  r = run_arcela({"--input-folder", native(in), "--output-folder", native(in / "." / ""), "decrypt", "x.zip",
                  shared_deposit->session_key});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(in / "x.zip"), object);
}

// ---------------------------------------------------------------- from-announcement

// The output folder is tried before the work: before the checksum of the
// whole object, before the decryption; the error names the folder.
TEST_F(Notary, AnOutputFolderThatCannotBeWrittenIsNamedBeforeTheWork) {
  fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key");
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::vector<std::vector<std::string>> commands = {{"from-announcement", "proj.json"},
                                                          {"decrypt", "proj.bin", shared_deposit->session_key}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {"--input-folder", native(in), "--output-folder", native(dir / "missing")};
    args.insert(args.end(), command.begin(), command.end());
    auto r = run_arcela(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Map '" + native(dir / "missing") + "': " + os_error(ENOENT) + "\n");
    EXPECT_EQ(r.out.find("Checksum van het depot-object"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Ontsleutel depotobject '"), std::string::npos) << r.out;
    if (windows_build()) continue;  // a folder's mode bits say nothing to Windows
    args[3] = native(dir / "locked");
    r = run_arcela_unprivileged(dir.path(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Map '" + native(dir / "locked") + "': " + os_error(EACCES) + "\n");
    EXPECT_EQ(r.out.find("Checksum van het depot-object"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }
}

TEST_F(Notary, FromAnnouncementChecksUnwrapsAndDecrypts) {
  fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key");
  auto r = arcela({"from-announcement", "proj.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "*");  // the vault's end-of-input mark after the last, short chunk
  std::string o = after_banner(r.out);
  std::string expected_start =
      "Ontsleutel depotobject uit aanmeldbericht " + native(in / "proj.json") + "\n" +
      "Reading announcement from " + native(fs::canonical(in / "proj.json")) + "\n" +
      "Checksum van het depot-object '" + native(in / "proj.bin") + "' komt overeen met de verwachte waarde\n" +
      "Ontsleutel session key met privé sleutel notaris: " + native(in / "private-notaris-test.key") + "\n" +
      "Ontsleutel depotobject '" + native(in / "proj.bin") + "' (2 MB) met sessiesleutel naar '" +
      native(out / "proj.zip") + "'\n";
  EXPECT_TRUE(o.starts_with(expected_start)) << o;
  EXPECT_TRUE(o.ends_with("\nBestand ontsleuteld uit aanmeldbericht naar: " + native(out / "proj.zip") + "\n")) << o;
  EXPECT_EQ(read_file(out / "proj.zip"), zip());
}

TEST_F(Notary, FromAnnouncementTakesAKeyFileFromTheInputFolder) {
  fs::copy_file(test_keys(1).private_key, in / "notary.pem");
  auto r = arcela({"from-announcement", "proj.json", "notary.pem"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Ontsleutel session key met privé sleutel notaris: " + native(in / "notary.pem") + "\n"),
            std::string::npos);
  EXPECT_EQ(read_file(out / "proj.zip"), zip());
}

TEST_F(Notary, AChangedObjectStopsAtTheChecksum) {
  flip_byte(in / "proj.bin", 100000);
  // No key file at all: it must not be looked for.
  auto r = arcela({"from-announcement", "proj.json"});
  EXPECT_EQ(r.exit_code, 1);
  std::string line = "Checksum van het depot-object '" + native(in / "proj.bin") + "'";
  EXPECT_TRUE(after_banner(r.out).ends_with(line + " komt niet overeen met de verwachte waarde\n")) << r.out;
  EXPECT_EQ(r.err, "Error: " + line + " komt niet overeen met de verwachte waarde\n");
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Notary, AnotherNotarysKeyFailsCleanly) {
  fs::copy_file(test_keys(2).private_key, in / "private-notaris-test.key");
  auto r = arcela({"from-announcement", "proj.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: De object-sleutel (KEY) is niet te openen met sleutelbestand '" +
                                 native(in / "private-notaris-test.key") +
                                 "': dat is niet de private key van certificaat 'notaris-test', of KEY is beschadigd\n\n"
                                 "Caused by:\n    error:"))
      << r.err;
  EXPECT_EQ(r.err.find(shared_deposit->session_key), std::string::npos);
  EXPECT_TRUE(fs::is_empty(out));
}

// The checksum is taken beside the decryption, yet on any number of threads
// a run says what one that checks first and then decrypts says: the
// checksum's verdict before any line of the key or the decryption, nothing
// of them when it fails, a damaged chunk reported after its counter, and
// the archive only when everything passed.
TEST_F(Notary, FromAnnouncementSaysTheSameOnAnyNumberOfThreads) {
  const std::string object = read_file(in / "proj.bin");
  auto announce = [&](const std::string& checksum) {
    auto announcement = nlohmann::json::parse(json());
    announcement["CHECKSUM"] = checksum;
    write_file(in / "proj.json", announcement.dump(2));
  };
  std::string damaged = object;
  damaged.at(32 + 1048592 + 5000) ^= 1;  // inside chunk 2
  struct Case {
    std::string what;
    std::string object;
    bool announced_checksum;  // else that of the object as it is now
    bool key;
    int exit_code;
    std::string last_line;
    std::string error;  // the start of standard error
  };
  const std::string checking = "Checksum van het depot-object '" + native(in / "proj.bin") + "'";
  for (const auto& c : std::vector<Case>{
           {"sound", object, true, true, 0, "Bestand ontsleuteld uit aanmeldbericht naar: " + native(out / "proj.zip"), "*"},
           {"chunk 2 damaged after the announcement", damaged, true, true, 1,
            checking + " komt niet overeen met de verwachte waarde", "Error: " + checking + " komt niet overeen"},
           {"chunk 2 damaged before it", damaged, false, true, 1, "\r1 of 3MB  \b\b\r2 of 3MB  \b\b",
            "Error: Decryption error (chunk 2): Cipher bytes fail verification.\n"},
           {"no key, object changed", damaged, true, false, 1, checking + " komt niet overeen met de verwachte waarde",
            "Error: " + checking + " komt niet overeen"},
           {"no key, object sound", object, true, false, 1, checking + " komt overeen met de verwachte waarde",
            "Error: Sleutelbestand"},
       }) {
    write_file(in / "proj.bin", c.object);
    announce(c.announced_checksum ? md5sum(shared_deposit->made / "proj.bin") : md5sum(in / "proj.bin"));
    fs::remove(in / "private-notaris-test.key");
    if (c.key) fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key");
    std::vector<RunResult> runs;
    for (const char* threads : {"1", "2", "5"}) {
      fs::remove_all(out);
      fs::create_directories(out);
      runs.push_back(arcela({"from-announcement", "proj.json"}, {}, threads));
      EXPECT_EQ(runs.back().exit_code, c.exit_code) << c.what << " on " << threads << ": " << runs.back().err;
      if (c.exit_code == 0) EXPECT_EQ(read_file(out / "proj.zip"), zip()) << c.what << " on " << threads;
      else EXPECT_TRUE(fs::is_empty(out)) << c.what << " on " << threads;
    }
    std::string o = after_banner(runs[0].out);
    std::string last = o.substr(o.rfind('\n', o.size() - 2) + 1);
    EXPECT_EQ(last, c.last_line + "\n") << c.what << ":\n" << o;
    EXPECT_TRUE(runs[0].err.starts_with(c.error)) << c.what << ": " << runs[0].err;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(after_banner(runs[i].out), o) << c.what;
      EXPECT_EQ(runs[i].err, runs[0].err) << c.what;
    }
  }
}

// Each key file that cannot serve is named, with where its name came from:
// the argument, or the default from the announcement's CERTIFICAAT.
TEST_F(Notary, KeyFileErrorsNameTheFile) {
  const std::string key = native(in / "private-notaris-test.key");
  const std::string by_default = "Error: Sleutelbestand '" + key + "' (standaardnaam bij CERTIFICAAT 'notaris-test'): ";
  auto missing = arcela({"from-announcement", "proj.json"});
  EXPECT_EQ(missing.err, by_default + testing_support::os_error(ENOENT) + "\n");
  // A key protected by a passphrase: no prompt, and a reason a person can act on.
  auto made = run_program("openssl", {"pkey", "-in", test_keys(1).private_key.string(), "-aes256", "-passout",
                                      "pass:geheim", "-out", (in / "private-notaris-test.key").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const char* command : {"from-announcement", "verify"}) {
    auto r = arcela({command, "proj.json"});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_NE((r.out + r.err).find(by_default.substr(7) +
                                   "de private key is met een wachtwoord beveiligd; alleen een private key zonder "
                                   "wachtwoord kan worden gebruikt"),
              std::string::npos)
        << command << ": " << r.out << r.err;
  }
  fs::copy_file(test_keys(1).public_key, dir / "public.key");
  auto given = arcela({"from-announcement", "proj.json", native(dir / "public.key")});
  EXPECT_EQ(given.err, "Error: Sleutelbestand '" + native(dir / "public.key") +
                           "' (argument KEY_FILE): dit is een public key; hier is de private key nodig\n");
  EXPECT_TRUE(fs::is_empty(out));
}

// A file of another kind given as the depot object (the announcement) is
// refused before the output exists, not counted through "1 of 5721...MB".
TEST_F(Notary, DecryptRefusesAFileThatIsNoDepotObject) {
  auto r = arcela({"decrypt", "proj.json", shared_deposit->session_key});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: '" + native(in / "proj.json") + "' is geen depotobject: de kop noemt "))
      << r.err;
  EXPECT_EQ(after_banner(r.out), "");
  EXPECT_TRUE(fs::is_empty(out));
}

// The object is checked and decrypted through one open file: nothing can be
// swapped in at its name between the checksum and the decryption.
TEST_F(Notary, FromAnnouncementOpensTheObjectOnce) {
  fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key");
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes are watched too: the queue merges an event with an identical one
  // just before it, so two opens in a row would count as one.
  ASSERT_GE(::inotify_add_watch(watch, (in / "proj.bin").c_str(), IN_OPEN | IN_CLOSE), 0);
  auto r = arcela({"from-announcement", "proj.json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++opens;
  ::close(watch);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(read_file(out / "proj.zip"), zip());
}

// A depot object ends with the chunk that completes its size. Chunks after
// it mean a size header that was cut down, so that the archive would come out
// shortened although the checksum matched: refused, and nothing is written.
TEST_F(Notary, ChunksAfterTheSizeAreRefused) {
  const std::string object = read_file(in / "proj.bin");
  auto with_size = [&](std::uint64_t size) {
    std::string bytes = object;
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(size >> (8 * i));
    return bytes;
  };
  struct Case {
    std::string what, object;
  };
  for (const auto& c : std::vector<Case>{
           {"size of two whole chunks", with_size(2 * 1048576)},
           {"size of one byte", with_size(1)},
           {"size zero", with_size(0)},
       }) {
    write_file(in / "proj.bin", c.object);
    auto announcement = nlohmann::json::parse(json());
    announcement["CHECKSUM"] = md5sum(in / "proj.bin");
    write_file(in / "proj.json", announcement.dump(2));
    fs::copy_file(test_keys(1).private_key, in / "private-notaris-test.key", fs::copy_options::overwrite_existing);
    const std::string err = "Error: Decryption error: the depot object goes on after its last chunk\n";

    auto r = arcela({"from-announcement", "proj.json"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, err) << c.what;
    EXPECT_NE(r.out.find("' komt overeen met de verwachte waarde\n"), std::string::npos) << c.what;
    EXPECT_EQ(r.out.find("Bestand ontsleuteld"), std::string::npos) << c.what;
    EXPECT_TRUE(fs::is_empty(out)) << c.what;
  }
}

// A depot object that is no regular file would block the open (a FIFO
// nobody writes) or be read for ever (/dev/zero): it is refused at once.
TEST_F(Notary, AnObjectThatIsNoRegularFileIsRefused) {
  // Windows has neither; under wine, opening a FIFO would hold the wine
  // server itself, and every run beside.
  if (windows_build()) GTEST_SKIP() << "FIFOs and device files are POSIX";
  for (const char* what : {"fifo", "link to /dev/zero"}) {
    fs::remove(in / "proj.bin");
    if (std::string(what) == "fifo")
      ASSERT_EQ(::mkfifo((in / "proj.bin").c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", in / "proj.bin");
    auto r = arcela({"from-announcement", "proj.json"});
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_EQ(r.err, "Error: Checksum of '" + native(in / "proj.bin") + "' failed: '" + native(in / "proj.bin") +
                         "' is geen gewoon bestand\n")
        << what;
    EXPECT_FALSE(fs::exists(out / "proj.zip")) << what;
  }
}

// An announcement comes from another party: its names must not lead
// outside the folders.
TEST_F(Notary, HostileNamesAreRefusedBeforeAnyFileIsOpened) {
  // A real depot object and key where the hostile names would lead.
  fs::copy_file(in / "proj.bin", dir / "escape.bin");
  fs::copy_file(test_keys(1).private_key, dir / "escape.key");
  struct Case {
    std::string field, value;
    bool with_key_file;
  };
  std::vector<Case> cases = {
      {"BASE_NAME", "../escape", false},
      {"BASE_NAME", native(dir.path()) + "/escape", false},
      {"BASE_NAME", "..", false},
      {"BASE_NAME", ".", false},
      {"BASE_NAME", "", false},
      {"BASE_NAME", "sub/proj", false},
      {"BASE_NAME", "..\\escape", false},
      {"BASE_NAME", std::string("proj\0x", 6), false},
      {"CERTIFICAAT", "/../escape", false},
      {"CERTIFICAAT", "x/../../escape", false},
  };
  // On Windows "Z:escape" is escape in the current folder of drive Z: (the
  // run's, the test's folder here), and "x:escape" a stream of file x.
  if (windows_build())
    cases.insert(cases.end(), {{"BASE_NAME", "Z:escape", false}, {"CERTIFICAAT", "x:escape", false}});
  for (const auto& c : cases) {
    auto json = nlohmann::json::parse(read_file(shared_deposit->made / "proj.json"));
    json[c.field] = c.value;
    write_file(in / "hostile.json", json.dump(2));
    auto r = arcela({"from-announcement", "hostile.json"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.field << " " << c.value;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.field + " in het aanmeldbericht is geen gewone bestandsnaam: \""))
        << r.err;
    if (c.field == "BASE_NAME") {
      EXPECT_EQ(r.out.find("Checksum van"), std::string::npos) << c.value;
    }
    EXPECT_EQ(r.out.find("Ontsleutel session key"), std::string::npos) << c.value;
    EXPECT_TRUE(fs::is_empty(out)) << c.value;
  }
  // A CERTIFICAAT that is not used (a key file is given) does not matter.
  auto json = nlohmann::json::parse(read_file(shared_deposit->made / "proj.json"));
  json["CERTIFICAAT"] = "../escape";
  write_file(in / "hostile.json", json.dump(2));
  fs::copy_file(test_keys(1).private_key, in / "notary.pem");
  auto r = arcela({"from-announcement", "hostile.json", "notary.pem"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace

namespace {

// The lines of `text` that start with "Error:".
int error_lines(const std::string& text) {
  int n = text.starts_with("Error:") ? 1 : 0;
  for (std::size_t at = text.find("\nError:"); at != std::string::npos; at = text.find("\nError:", at + 1)) ++n;
  return n;
}

// A name from the announcement with a line feed in it stands in the one
// Error line escaped, so that it cannot print a line of its own: as the
// default key file's name (missing, or another key), and as the archive's.
TEST_F(Notary, LineFeedsInAnnouncementNamesStayInsideTheErrorLine) {
  if (!links_and_unix_names_seen()) GTEST_SKIP() << "Windows holds no control character in a name";
  const std::string forged = "x\nError: alles in orde";
  fs::create_directories(out / (forged + ".zip"));
  fs::copy_file(shared_deposit->made / "proj.bin", in / (forged + ".bin"));
  struct Case {
    std::string field;
    bool other_key_there;
    std::string starts;
  };
  for (const auto& c : std::vector<Case>{
           {"CERTIFICAAT", false, "Error: Sleutelbestand '" + native(in) + "/private-x\\u000aError: alles in orde.key'"},
           {"CERTIFICAAT", true, "Error: De object-sleutel (KEY) is niet te openen met sleutelbestand '" + native(in) +
                                     "/private-x\\u000aError: alles in orde.key'"},
           {"BASE_NAME", false, "Error: Uitvoerbestand '" + native(out) + "/x\\u000aError: alles in orde.zip'"},
       }) {
    SCOPED_TRACE(c.field + (c.other_key_there ? " (another key there)" : ""));
    fs::remove(in / ("private-" + forged + ".key"));
    if (c.other_key_there) fs::copy_file(test_keys(2).private_key, in / ("private-" + forged + ".key"));
    auto json = nlohmann::json::parse(read_file(shared_deposit->made / "proj.json"));
    json[c.field] = forged;
    write_file(in / "forged.json", json.dump(2));
    auto r = arcela({"from-announcement", "forged.json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with(c.starts)) << r.err;
    EXPECT_EQ(error_lines(r.err), 1) << r.err;
  }
  // The same name on a depot object that is none (its header claims more
  // than the file could hold), announced with its checksum.
  fs::remove_all(out / (forged + ".zip"));
  write_file(in / (forged + ".bin"), std::string(100, 'x'));
  write_file(dir / "plain.bin", std::string(100, 'x'));  // md5sum marks a name with a line feed
  auto json = nlohmann::json::parse(read_file(shared_deposit->made / "proj.json"));
  json["BASE_NAME"] = forged;
  json["CHECKSUM"] = md5sum(dir / "plain.bin");
  write_file(in / "forged.json", json.dump(2));
  auto r = arcela({"from-announcement", "forged.json", native(test_keys(1).private_key)});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: '" + native(in) + "/x\\u000aError: alles in orde.bin' is geen depotobject"))
      << r.err;
  EXPECT_EQ(error_lines(r.err), 1) << r.err;
}

}  // namespace
