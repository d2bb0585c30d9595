/*
 * Gives tests their scratch folders, file helpers and a way to run other programs. Most of the
 * work is in run_program, which forks, feeds standard input, collects both output streams and
 * reaps the child; unzip_test and md5sum are thin layers on it. The /proc helpers look at a
 * process from outside by its pid, which is also what the watch callback of run_program receives.
 */
#include "testing.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("arcela-test-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so a number in use leads to
    // another draw instead of a shared folder. Other errors throw.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // Every filesystem call here reports into ec, because an exception that leaves a destructor ends
  // the process.
  std::error_code ec;
  // Tests may leave folders without access; give it back before removing.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator visits what is below the folder but not the folder itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string random_text(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string text(size, '\0');
  // The cast keeps the low byte of each 32-bit number. The standard fixes the sequence of mt19937,
  // so a seed gives the same bytes with every library.
  for (char& c : text) c = static_cast<char>(engine());
  return text;
}

// The child gets three pipes as its standard streams, and the parent reads until both outputs end
// or the time is up, then waits for the exit status. When the pipes cannot be made, the result
// keeps its default exit code of -1.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // The close-on-exec flag is not copied by dup2, so the program keeps only descriptors 0, 1 and 2
  // of these pipes. If it also held the write end of its own input, it would never see end of file
  // there.
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // As from a shell in the foreground, whatever this test process blocks
    // or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    // 127 is what a shell returns for a command it cannot run. _exit leaves out the exit handlers
    // and stream buffers copied from the test process.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : options.env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or reading would never reach end of file
  // after the program exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (!options.input.empty()) {
    // A program may exit without reading its input; the write then fails with an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] auto n = write(in_pipe[1], options.input.data(), options.input.size());
  }
  close(in_pipe[1]);

  RunResult result;
  // The limit is there to end a hang, not to time the program: a sanitized
  // build runs several times slower, more so beside another lane's tests.
  const int seconds = options.timeout_seconds * (sanitized_build() ? 3 : 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  bool signalled = false;
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // On a timeout the output so far is kept, and the waitpid below still reaps the killed child.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << program << " timed out";
      break;
    }
    bool watching = options.watch && !signalled;
    if (watching && options.watch(pid)) {
      if (options.signal != 0) kill(pid, options.signal);
      signalled = true;
    }
    // Poll wakes after a millisecond while the watch is still being asked, and otherwise sleeps
    // until output arrives or the time is up.
    int wait_ms = watching ? 1 : static_cast<int>(left.count());
    if (poll(fds, 2, std::min(wait_ms, static_cast<int>(left.count()))) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll ignores. A hangup can come with unread data, so the
      // pipe counts as finished only when read returns no more bytes.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// An unnamed file shows in /proc as "<folder>/#<inode> (deleted)".
std::vector<OpenFile> open_files_in(pid_t pid, const fs::path& folder) {
  std::vector<OpenFile> found;
  std::error_code ec;
  const std::string prefix = folder.string() + "/";
  fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A descriptor can be closed between the listing and this read. Its error is kept apart from
    // ec, so that it skips one entry and does not end the loop.
    std::error_code link_error;
    fs::path target = fs::read_symlink(it->path(), link_error);
    struct stat st;
    if (!link_error && target.string().starts_with(prefix) && ::stat(it->path().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      found.push_back({target.string(), static_cast<unsigned>(st.st_mode & 07777), static_cast<std::uint64_t>(st.st_size)});
  }
  return found;
}

bool writing_into(pid_t pid, const fs::path& folder) {
  for (const OpenFile& file : open_files_in(pid, folder))
    if (file.size > 0) return true;
  return false;
}

fs::path build_dir() {
  // A program at /b/tests/t gives /b.
  static const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return dir;
}
bool sanitized_build() {
  // Looks for the sanitizer runtime's own start function in the running process, so no build flag
  // has to be passed in.
  return ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr || ::dlsym(RTLD_DEFAULT, "__tsan_init") != nullptr;
}
fs::path source_dir() { return ARCELA_SOURCE_DIR; }

int unzip_test(const fs::path& zip) {
  auto r = run_program("unzip", {"-tq", zip.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return r.exit_code;
}

std::string md5sum(const fs::path& file) {
  auto r = run_program("md5sum", {file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The digest is the first 32 characters; the file name follows it.
  return r.out.substr(0, 32);
}

void flip_byte(const fs::path& file, std::uint64_t offset) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  // Reading moved the position one byte on, and a file stream needs a seek between a read and a
  // write. A byte 0x0F becomes 0xF0.
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(~c));
  ASSERT_TRUE(f.good()) << file;
}

}  // namespace testing_support
