/*
 * Runs programs whose output can be read while they run, and a private X server on which their
 * windows can be driven. Process forks a child with both outputs on pipes; next_line and wait
 * share read_some, which moves pipe data into the collected text. VirtualDisplay starts Xvfb,
 * learns its display number through a pipe, and does most of its work by running command line
 * tools with DISPLAY set to that number. A test finds the windows of a process by its pid and
 * passes their ids to the other methods.
 */
#include "x11.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without limit.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env) {
  // The environment is changed in the child, after the fork, so the test's own variables stay as
  // they are.
  start([&] {
    for (const auto& [name, value] : env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  });
}

Process::Process(const std::function<int()>& body) {
  start([&] {
    int code = body();
    // _exit does not flush stdio, so without these calls text that `body` printed could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  });
}

void Process::start(const std::function<void()>& child) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    ADD_FAILURE() << "no pipes";
    return;
  }
  // Text still buffered here would be copied into the child by the fork and could then turn up in
  // its collected output as well.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    child();
    _exit(127);
  }
  // Only the child side may keep the write ends, or read_some would never see the end of the
  // output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Process::~Process() {
  // Once exit_code_ is set the child has been reaped and its pid may belong to another process, so
  // it must not be signalled.
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Process::read_some(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int ready = poll(fds, 2, timeout_ms);
  // A timeout returns true, since more may still come; a poll error returns false.
  if (ready <= 0) return ready == 0;
  for (int i = 0; i < 2; ++i) {
    // A stream already closed has descriptor -1, which poll ignores. A hang-up also leads to a
    // read, because data may still be waiting in the pipe.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[65536];
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    int& fd = i == 0 ? out_fd_ : err_fd_;
    // Setting the descriptor to -1 is how next_line, wait and the destructor know that this stream
    // has ended.
    if (n <= 0) {
      close(fd);
      fd = -1;
    } else {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

std::optional<std::string> Process::next_line(const std::function<bool(std::string_view)>& match,
                                               int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::size_t end;
    // The cursor moves past lines that do not match too, so a later call cannot find them. With
    // "a\nready\nb\n" and a match on "ready", it stops at 8 and the next search begins at "b".
    while ((end = out_.find('\n', cursor_)) != std::string::npos) {
      std::string line = out_.substr(cursor_, end - cursor_);
      cursor_ = end + 1;
      if (match(line)) return line;
    }
    // Lines already collected are checked before the deadline, so a timeout of 0 still searches
    // them. Text without a closing newline is not returned.
    if (out_fd_ < 0 || ms_left(deadline) == 0) return std::nullopt;
    read_some(ms_left(deadline));
  }
}

int Process::wait(int timeout_ms) {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Checking for the end alternates with reading, so that a child with much output does not block
  // on a full pipe while the test waits for it.
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // What it wrote is in the pipes now. What it left running may hold
      // them open for long (the wine server and its services do), so the
      // end of the output is not waited for.
      // At least one read: nothing may have been read before it ended.
      std::size_t had;
      do {
        had = out_.size() + err_.size();
        read_some(0);
      } while (out_.size() + err_.size() != had);
      exit_code_ = decode_status(status);
      return *exit_code_;
    }
    // The killed child is reaped at once and -1 is stored, so later calls return -1 too and the
    // destructor leaves the pid alone.
    if (ms_left(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exit_code_ = -1;
      return -1;
    }
    // The wait is cut to 20 ms because a child can end while others keep its pipes open and
    // silent. With both pipes closed there is nothing to poll, so it sleeps instead of spinning.
    if (out_fd_ >= 0 || err_fd_ >= 0) read_some(std::min(ms_left(deadline), 20));
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

VirtualDisplay::VirtualDisplay() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC)) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  pid_ = fork();
  // If the pipe's write end already is descriptor 3, dup2 would do nothing and leave close-on-exec
  // set, so the flag is cleared directly in that case.
  if (pid_ == 0) {
    // Xvfb picks a free display number and writes it to descriptor 3 once
    // it accepts clients. Without -noreset it would reset whenever its last
    // client leaves, refusing the clients that come meanwhile.
    if (ready[1] == 3) fcntl(3, F_SETFD, 0);
    else dup2(ready[1], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           nullptr);
    _exit(127);
  }
  ::close(ready[1]);
  std::string number;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  pollfd fd{ready[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&fd, 1, ms_left(deadline)) > 0) {
    char buffer[32];
    ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  // Only the newline proves the number complete: a lone "1" could be the start of "12". "12\n"
  // becomes ":12".
  if (number.find('\n') == std::string::npos) {
    ADD_FAILURE() << "Xvfb did not start (is it installed? ./x setup installs it)";
    return;
  }
  name_ = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

RunResult VirtualDisplay::tool(const std::string& program, const std::vector<std::string>& args) const {
  return run_program(program, args, {.env = {{"DISPLAY", name_}}, .timeout_seconds = 30});
}

std::vector<unsigned long> VirtualDisplay::windows_of(pid_t pid, std::size_t count, int timeout_ms) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<unsigned long> windows;
  // The search runs at least once, even with a timeout of 0. On timeout the result is what the
  // last search found, which may be fewer than `count`.
  do {
    windows.clear();
    std::istringstream ids(tool("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
    for (unsigned long id; ids >> id;) windows.push_back(id);
    if (windows.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (ms_left(deadline) > 0);
  return windows;
}

bool VirtualDisplay::wait_for_windows(pid_t pid, std::size_t count, int timeout_ms) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    // Asking for 0 windows with no timeout makes windows_of look just once. The count must match
    // exactly, so a `count` of 0 waits until the windows are gone.
    if (windows_of(pid, 0, 0).size() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (ms_left(deadline) > 0);
  return false;
}

std::string VirtualDisplay::window_name(unsigned long window) const {
  std::string name = tool("xdotool", {"getwindowname", std::to_string(window)}).out;
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

Geometry VirtualDisplay::geometry(unsigned long window) const {
  std::istringstream lines(tool("xwininfo", {"-id", std::to_string(window)}).out);
  Geometry g;
  for (std::string line; std::getline(lines, line);) {
    // A label that is not found leaves its field at 0. The match is case-sensitive, so "Width:"
    // does not pick up xwininfo's "Border width:" line.
    auto value = [&](std::string_view key, int& out) {
      std::size_t at = line.find(key);
      if (at != std::string::npos) out = std::stoi(line.substr(at + key.size()));
    };
    value("Absolute upper-left X:", g.x);
    value("Absolute upper-left Y:", g.y);
    value("Width:", g.w);
    value("Height:", g.h);
  }
  return g;
}

// Coordinates are those of the screen, not of a window: for the point (20, 10) in a window that
// geometry places at (100, 50), pass (120, 60).
void VirtualDisplay::click(int x, int y) const {
  tool("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

void VirtualDisplay::type(const std::string& text) const {
  tool("xdotool", {"type", "--delay", "20", text});
}

void VirtualDisplay::key(const std::string& keys) const { tool("xdotool", {"key", "--delay", "20", keys}); }

void VirtualDisplay::focus(unsigned long window) const {
  // --sync waits until the window has the focus, so keys sent afterwards by type or key do not go
  // to the previous one.
  tool("xdotool", {"windowfocus", "--sync", std::to_string(window)});
}

void VirtualDisplay::offer_clipboard(const std::string& text) const {
  // xclip stays behind to serve the clipboard; its output must not hold our pipes.
  run_program("sh", {"-c", "xclip -selection clipboard -i >/dev/null 2>&1"},
              {.env = {{"DISPLAY", name_}}, .input = text, .timeout_seconds = 30});
}

std::string VirtualDisplay::clipboard() const { return tool("xclip", {"-o", "-selection", "clipboard"}).out; }

void VirtualDisplay::screenshot(unsigned long window, const std::string& file) const {
  RunResult r = tool("import", {"-window", std::to_string(window), file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// This only sends a request, and the program decides what to do with it; wait_for_windows can
// confirm that the window has gone.
void VirtualDisplay::close_window(unsigned long window) const {
  Display* display = XOpenDisplay(name_.c_str());
  if (!display) {
    ADD_FAILURE() << "cannot open " << name_;
    return;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window. XCloseDisplay then flushes the queued request, so no separate flush is needed.
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

}  // namespace testing_support
