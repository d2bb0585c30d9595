// arcela.exe and arcela.com as a Windows user meets them: the console
// launcher that a command prompt waits for, the resources Explorer and the
// loader read, and an OpenSSL that reads no configuration planted where
// anyone could put it. Runs in the Windows lane only (tools/windows/test.sh).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keys.h"
#include "program.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class WindowsShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_build()) GTEST_SKIP() << "for the Windows lane (tools/windows/test.sh)";
  }
};

// build/windows/arcela.exe, or the one ARCELA_EXE names, and its folder.
fs::path exe() {
  const char* set = std::getenv("ARCELA_EXE");
  if (set && *set) return set;
  return fs::path(arcela_binary()).parent_path().parent_path().parent_path() / "build" / "windows" / "arcela.exe";
}
fs::path launcher() { return exe().parent_path() / "arcela.com"; }

// A Windows program under wine, as tools/windows/wine-arcela runs arcela.exe.
RunResult wine(const std::vector<std::string>& args, RunOptions options = {}) {
  options.env.try_emplace("WINEPREFIX", "/var/cache/arcela/windows/wine");
  options.env.try_emplace("WINEDEBUG", "-all");
  options.env.try_emplace("WINEDLLOVERRIDES", "mscoree,mshtml=");
  options.env.try_emplace("ARCELA_HOST", std::nullopt);
  options.env.try_emplace("ARCELA_KEY", std::nullopt);
  return run_program("wine", args, options);
}

// Standard output without the banner's clock and command lines, which
// differ between two runs.
std::string steady(const std::string& out) {
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(start, end - start);
    if (!line.starts_with("Tijd: ") && !line.starts_with("Commando: ") && !line.starts_with("arcela v")) kept += line;
    start = end;
  }
  return kept;
}

// `arcela ...` typed at a command prompt whose PATH holds build/windows:
// cmd takes arcela.com before arcela.exe; the prompt's exit code is the
// run's (cmd /c ends with the code of its command, as ERRORLEVEL holds it).
TEST_F(WindowsShell, ArcelaInCmdIsTheLauncherWithTheProgramsOutputAndExitCode) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0},
      {{"fingerprint", "--bogus"}, 2},                       // usage error
      {{"fingerprint", native(dir / "not-there")}, 1},       // a failing run
      {{"fingerprint", native(dir / "project")}, 0},
  };
  write_file(dir / "project" / "a.txt", "a\n");
  RunOptions in_dir{.cwd = dir.path(), .env = {{"WINEPATH", native(exe().parent_path())}}};
  for (const auto& c : cases) {
    std::string line = "arcela";
    for (const auto& arg : c.args) line += " " + arg;
    auto typed = wine({"cmd", "/c", line}, in_dir);
    std::vector<std::string> direct_args = {exe().string()};
    direct_args.insert(direct_args.end(), c.args.begin(), c.args.end());
    auto direct = wine(direct_args, in_dir);
    EXPECT_EQ(typed.exit_code, c.exit_code) << line << "\n" << typed.out << typed.err;
    EXPECT_EQ(direct.exit_code, c.exit_code) << line;
    EXPECT_EQ(steady(typed.out), steady(direct.out)) << line;
    EXPECT_EQ(typed.err, direct.err) << line;
    if (c.exit_code != 2 && c.args.size() > 1) {
      EXPECT_NE(typed.out.find("\nCommando: arcela " + c.args[0]), std::string::npos) << typed.out;
    }
  }
  // The run with the folder wrote its file list into the current folder.
  EXPECT_TRUE(fs::exists(dir / "project.csv"));
}

// The command line reaches arcela.exe as it came: arguments with spaces,
// quotes and backslashes (before a quote and at the end) arrive as the same
// arguments, seen in the banner's server line and in the folder named.
TEST_F(WindowsShell, LauncherPassesArgumentsUnchanged) {
  TempDir dir;
  const std::string host = R"(http://h/a b"c\\"d\e\\)";
  const std::string folder = native(dir / R"(a "quoted" name\\)");
  for (const fs::path& program : {launcher(), exe()}) {
    auto run = wine({program.string(), host, "fingerprint", folder});
    EXPECT_EQ(run.exit_code, 1) << program;
    EXPECT_NE(run.out.find("\nServer: " + host + "\n"), std::string::npos) << program << ":\n" << run.out;
    EXPECT_NE(run.out.find("Collecting file list from '" + folder + "'"), std::string::npos) << program << ":\n"
                                                                                              << run.out;
  }
}

// The launcher runs the arcela.exe beside itself, never one found on PATH
// or in the current folder: without its own, it says so and fails.
TEST_F(WindowsShell, LauncherRunsOnlyTheProgramBesideIt) {
  TempDir dir;
  fs::create_directories(dir / "alone");
  fs::copy_file(launcher(), dir / "alone" / "arcela.com");
  fs::copy_file(exe(), dir / "arcela.exe");
  auto run = wine({(dir / "alone" / "arcela.com").string(), "--version"},
                  {.cwd = dir.path(), .env = {{"WINEPATH", native(exe().parent_path())}}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("Error: cannot start " + native(dir / "alone" / "arcela.exe") + ": ")) << run.err;
}

// What a terminal under wine's console shows: the text without line ends'
// carriage returns and wine's control sequences (it draws the console a
// character at a time).
std::string terminal_text(const std::string& drawn) {
  std::string out;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i] == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[') {
      for (i += 2; i < drawn.size() && !std::isalpha(static_cast<unsigned char>(drawn[i])); ++i) {
      }
      continue;
    }
    if (drawn[i] != '\r') out += drawn[i];
  }
  return out;
}

// Ctrl-C at the console while arcela.com waits for arcela.exe: the
// program gets it and ends its run (130, as for SIGINT), and the launcher,
// which lets it pass, ends with that code. The console is wine's on a
// terminal (script), where a small helper starts the run, waits until the
// run has asked a platform that never answers, and sends the console
// Ctrl-C, ignoring it itself.
TEST_F(WindowsShell, CtrlCReachesTheProgramAndTheLauncherEndsWithItsCode) {
  TempDir dir;
  write_file(dir / "ctrlc.c",
             "#include <windows.h>\n"
             "#include <stdio.h>\n"
             "#include <stdlib.h>\n"
             "int main(int argc, char** argv) {\n"
             "  STARTUPINFOA si = {sizeof si};\n"
             "  PROCESS_INFORMATION pi;\n"
             "  if (argc != 3 || !CreateProcessA(NULL, argv[2], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 9;\n"
             "  SetConsoleCtrlHandler(NULL, TRUE);\n"
             "  for (int i = 0; i < 600 && GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);\n"
             "  Sleep(500);\n"
             "  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) printf(\"no console event\\n\");\n"
             "  WaitForSingleObject(pi.hProcess, 30000);\n"
             "  DWORD code = 0;\n"
             "  GetExitCodeProcess(pi.hProcess, &code);\n"
             "  printf(\"exit=%lu\\n\", code);\n"
             "  return 0;\n"
             "}\n");
  auto compile = run_program("x86_64-w64-mingw32-gcc", {"-o", (dir / "ctrlc.exe").string(), (dir / "ctrlc.c").string()});
  ASSERT_EQ(compile.exit_code, 0) << compile.err;
  write_file(dir / "src" / "a.txt", "a\n");

  for (const fs::path& program : {launcher(), exe()}) {
    SCOPED_TRACE(program.filename().string());
    // A platform that takes the request and never answers.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    fs::path asked = dir / ("asked-" + program.extension().string().substr(1));
    std::atomic<bool> done{false};
    std::thread platform([&] {
      pollfd fd{listener, POLLIN, 0};
      if (::poll(&fd, 1, 60000) <= 0) return;
      int connection = ::accept(listener, nullptr, nullptr);
      write_file(asked, "");
      for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(connection);
    });
    std::string command = native(program) + " http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                          "/ --output-folder " + native(dir.path()) + " make 42 " + native(dir / "src");
    std::string shell = "wine " + (dir / "ctrlc.exe").string() + " '" + native(asked) + "' '" + command + "'";
    auto run = run_program("script", {"-qec", shell, "/dev/null"},
                           {.env = {{"WINEPREFIX", "/var/cache/arcela/windows/wine"},
                                    {"WINEDEBUG", "-all"},
                                    {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                    {"ARCELA_HOST", std::nullopt},
                                    {"ARCELA_KEY", std::nullopt}},
                            .timeout_seconds = 90});
    std::string out = terminal_text(run.out);
    EXPECT_TRUE(fs::exists(asked)) << out;
    EXPECT_NE(out.find("Onderbroken door SIGINT: make afgebroken"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=130"), std::string::npos) << out;
    EXPECT_EQ(out.find("no console event"), std::string::npos) << out;
    done = true;
    platform.join();
    ::close(listener);
  }
}

// A name outside the console's code page (437 here, an OEM page on
// Windows) shows as it is in the console, typed at the prompt (arcela.com
// before arcela.exe) and run directly: the program's UTF-8 is the console's
// code page while it runs. The console is wine's on a terminal (script);
// wine gives arcela.exe the console of the program that starts it.
TEST_F(WindowsShell, NamesOutsideTheCodePageShowInTheConsole) {
  TempDir dir;
  const std::string name = "Ωμέγα-ü";
  write_file(dir / name / "a.txt", "a\n");
  const std::vector<std::string> lines = {"wine cmd /c arcela fingerprint " + name,
                                          "wine " + exe().string() + " fingerprint " + name};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    fs::remove(dir / (name + ".csv"));
    auto run = run_program("script", {"-qec", line, "/dev/null"},
                           {.cwd = dir.path(),
                            .env = {{"WINEPREFIX", "/var/cache/arcela/windows/wine"},
                                    {"WINEDEBUG", "-all"},
                                    {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                    {"WINEPATH", native(exe().parent_path())},
                                    {"ARCELA_HOST", std::nullopt},
                                    {"ARCELA_KEY", std::nullopt}},
                            .timeout_seconds = 90});
    EXPECT_TRUE(fs::exists(dir / (name + ".csv"))) << run.out;
    std::string shown = terminal_text(run.out);
    EXPECT_NE(shown.find("Collecting file list from '.\\" + name + "'\n"), std::string::npos) << shown;
  }
}

// The resources of both executables, read with icoutils' wrestool: an icon,
// version information whose numbers are the program's version, and the
// manifest's settings.
std::string resource(const fs::path& file, int type) {
  auto run = run_program("wrestool", {"-x", "--raw", "-t", std::to_string(type), file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

std::string utf16(const std::string& text) {
  std::string out;
  for (char c : text) out += {c, '\0'};
  return out;
}

// The value of a String of the version information (ASCII texts only): its
// UTF-16 key, a terminator, padding to four bytes, the UTF-16 value.
std::string version_string(const std::string& info, const std::string& key) {
  std::size_t at = info.find(utf16(key) + std::string(2, '\0'));
  if (at == std::string::npos) return "(no " + key + ")";
  at += 2 * key.size() + 2;
  while (at + 1 < info.size() && info[at] == '\0' && info[at + 1] == '\0') at += 2;
  std::string value;
  for (; at + 1 < info.size() && (info[at] != '\0' || info[at + 1] != '\0'); at += 2) value += info[at];
  return value;
}

TEST_F(WindowsShell, ExecutablesCarryIconVersionInformationAndManifest) {
  auto version_run = wine({exe().string(), "--version"});
  ASSERT_EQ(version_run.exit_code, 0);
  ASSERT_TRUE(version_run.out.starts_with("arcela ")) << version_run.out;
  std::string version = version_run.out.substr(7, version_run.out.find('\n') - 7);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;

  for (const auto& [file, name] : {std::pair{exe(), "arcela.exe"}, std::pair{launcher(), "arcela.com"}}) {
    SCOPED_TRACE(name);
    // A group icon naming at least one image, and the image.
    std::string group = resource(file, 14);
    ASSERT_GE(group.size(), 6u);
    EXPECT_GE(static_cast<unsigned char>(group[4]), 1);
    EXPECT_GT(resource(file, 3).size(), 1000u);

    // VS_FIXEDFILEINFO after its signature: file and product version.
    std::string info = resource(file, 16);
    const std::string signature = "\xbd\x04\xef\xfe";
    std::size_t at = info.find(signature);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(info.size(), at + 24);
    auto word = [&](std::size_t offset) {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(info[at + offset + i]);
      return v;
    };
    EXPECT_EQ(word(8), (major << 16) | minor);  // dwFileVersionMS
    EXPECT_EQ(word(12), patch << 16);           // dwFileVersionLS
    EXPECT_EQ(word(16), (major << 16) | minor);  // dwProductVersionMS
    EXPECT_EQ(version_string(info, "FileVersion"), version);
    EXPECT_EQ(version_string(info, "ProductVersion"), version);
    EXPECT_EQ(version_string(info, "OriginalFilename"), name);
    EXPECT_EQ(version_string(info, "CompanyName"), "Merovia B.V.");

    std::string manifest = resource(file, 24);
    for (const char* setting :
         {R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
          R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
          R"(<gdiScaling xmlns="http://schemas.microsoft.com/SMI/2017/WindowsSettings">true</gdiScaling>)",
          R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
          R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"})
      EXPECT_NE(manifest.find(setting), std::string::npos) << setting << "\n" << manifest;
  }
}

// The folder OpenSSL was built for (tools/windows/deps.sh's prefix), from
// the Windows build's CMake cache.
std::string openssl_prefix() {
  std::string cache = read_file(exe().parent_path() / "CMakeCache.txt");
  const std::string key = "ARCELA_WINDOWS_PREFIX:PATH=";
  std::size_t at = cache.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return cache.substr(at, cache.find('\n', at) - at);
}

// A module for OpenSSL that only leaves a mark: the file ARCELA_TEST_MARK
// names, when it is loaded.
void build_marker_module(const fs::path& dll, const fs::path& scratch) {
  write_file(scratch / "marker.c",
             "#include <windows.h>\n"
             "BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {\n"
             "  char mark[1024];\n"
             "  DWORD n = GetEnvironmentVariableA(\"ARCELA_TEST_MARK\", mark, sizeof mark);\n"
             "  if (reason == DLL_PROCESS_ATTACH && n > 0 && n < sizeof mark) {\n"
             "    HANDLE f = CreateFileA(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);\n"
             "    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);\n"
             "  }\n"
             "  return TRUE;\n"
             "}\n");
  fs::path built = scratch / "marker.dll";
  auto compile = run_program("x86_64-w64-mingw32-gcc", {"-shared", "-o", built.string(), (scratch / "marker.c").string()});
  ASSERT_EQ(compile.exit_code, 0) << compile.err;
  // Beside another lane's copy of the same module: replaced whole.
  fs::create_directories(dll.parent_path());
  fs::copy_file(built, dll.string() + ".new", fs::copy_options::overwrite_existing);
  fs::rename(dll.string() + ".new", dll);
}

// A configuration that loads the module (OpenSSL takes a backslash for an
// escape: the path has forward slashes).
std::string loading_configuration(const fs::path& dll) {
  std::string module = native(dll);
  for (char& c : module)
    if (c == '\\') c = '/';
  return "openssl_conf = planted\n[planted]\nproviders = planted_providers\n[planted_providers]\n"
         "marker = marker_provider\n[marker_provider]\nmodule = " + module + "\nactivate = 1\n";
}

// A configuration at the path OpenSSL was built to read it from names a
// module whose loading leaves a mark; so does one named by OPENSSL_CONF. No
// command reads either. On Windows the built-in path ("/var/cache/...",
// no drive) is on the current drive, where any user can make it; wine takes
// a path that begins with "/" on the Unix side, so the file is planted in
// the build cache, under a lock (lanes side by side share it) and taken
// away again.
TEST_F(WindowsShell, OpensslReadsNoPlantedConfiguration) {
  std::string prefix = openssl_prefix();
  ASSERT_TRUE(prefix.starts_with("/")) << "no ARCELA_WINDOWS_PREFIX in " << exe().parent_path() / "CMakeCache.txt";
  fs::path built_in = fs::path(prefix) / "ssl";
  fs::create_directories(built_in);
  int lock = ::open((built_in / ".planted.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ::flock(lock, LOCK_EX);
  TempDir dir;
  build_marker_module(built_in / "marker.dll", dir.path());
  write_file(built_in / "openssl.cnf", loading_configuration(built_in / "marker.dll"));
  build_marker_module(dir / "module" / "marker.dll", dir.path());
  write_file(dir / "openssl.cnf", loading_configuration(dir / "module" / "marker.dll"));

  fs::path mark = dir / "loaded";
  write_file(dir / "project" / "a.txt", "a\n");
  fs::copy_file(test_keys(1).private_key, dir / "private.key");
  fs::create_directories(dir / "out");
  struct Case {
    std::vector<std::string> args;
    bool from_environment;
  };
  const std::vector<Case> cases = {
      {{"fingerprint", "project"}, false},
      {{"diff", "project", "project"}, false},
      {{"key", "00ff", "private.key"}, false},
      {{"--output-folder", "out", "cert"}, false},
      {{"fingerprint", "project"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.from_environment ? " with OPENSSL_CONF" : " with the built-in path"));
    fs::remove(mark);
    RunOptions options{.cwd = dir.path(), .env = {{"ARCELA_TEST_MARK", native(mark)}}};
    if (c.from_environment) {
      options.env["OPENSSL_CONF"] = native(dir / "openssl.cnf");
      options.env["OPENSSL_MODULES"] = native(dir / "module");
      options.env["OPENSSL_ENGINES"] = native(dir / "module");
    }
    auto run = run_arcela(c.args, options);
    EXPECT_FALSE(fs::exists(mark)) << "the planted module was loaded:\n" << run.out << run.err;
    // A run that got as far as using OpenSSL.
    EXPECT_NE(run.out.find("\nPlatform: windows x86_64\n"), std::string::npos) << run.out << run.err;
  }
  fs::remove(built_in / "openssl.cnf");
  fs::remove(built_in / "marker.dll");
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

}  // namespace
