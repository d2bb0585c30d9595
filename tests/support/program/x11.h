// A private X server for the tests that drive the real window, a process
// whose output is read while it runs, and the X tools that look at windows
// and act on them the way a person does (mouse, keyboard, clipboard).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing.h"

namespace testing_support {

/// A running program; its standard output and error are collected while
/// the test reads them. Killed when the object goes while it still runs.
class Process {
 public:
  /// Starts `program` with `args`; `env` entries are set (value) or unset.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env);
  /// Forks the test and runs `body` in the child, whose exit code is
  /// what `body` returns.
  explicit Process(const std::function<int()>& body);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  /// The next line of standard output for which `match` holds (earlier
  /// lines are passed over), waiting up to `timeout_ms`; nothing on
  /// timeout or at the end of the output.
  std::optional<std::string> next_line(const std::function<bool(std::string_view)>& match,
                                       int timeout_ms = 20000);
  /// Waits for the end: the exit code, 128 + the signal, or -1 when the
  /// process had to be killed after `timeout_ms`.
  int wait(int timeout_ms = 20000);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void start(const std::function<void()>& child);
  /// Reads what is available within `timeout_ms`; false when nothing more can come.
  bool read_some(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::size_t cursor_ = 0;
  std::optional<int> exit_code_;
};

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

/// Xvfb on a display number of its own choosing (1280 x 1024, 24 bits),
/// so tests running side by side never share a keyboard focus.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  /// ":N", or empty when Xvfb did not start (the test has failed then).
  const std::string& name() const { return name_; }

  /// Runs an X tool (xdotool, xwininfo, xprop, xclip, import) on this display.
  RunResult tool(const std::string& program, const std::vector<std::string>& args) const;

  /// The visible top-level windows of `pid`, waiting up to `timeout_ms`
  /// until there are at least `count`.
  std::vector<unsigned long> windows_of(pid_t pid, std::size_t count = 1, int timeout_ms = 20000) const;
  /// Waits up to `timeout_ms` until `pid` shows exactly `count` windows.
  bool wait_for_windows(pid_t pid, std::size_t count, int timeout_ms = 20000) const;
  std::string window_name(unsigned long window) const;
  /// Position on the screen and size, from xwininfo.
  Geometry geometry(unsigned long window) const;

  void click(int x, int y) const;
  /// Types `text` into the window that has the keyboard focus.
  void type(const std::string& text) const;
  /// Presses keys by X name ("Tab", "ctrl+v", "F12").
  void key(const std::string& keys) const;
  void focus(unsigned long window) const;

  /// Offers `text` as the clipboard's content, as a program the user
  /// copied from would; the offer stays until another program takes the
  /// clipboard or the display ends.
  void offer_clipboard(const std::string& text) const;
  std::string clipboard() const;

  /// Writes a PNG picture of `window` to `file`.
  void screenshot(unsigned long window, const std::string& file) const;

  /// Asks `window` to close with WM_DELETE_WINDOW, as a window manager
  /// does when the user clicks its close button.
  void close_window(unsigned long window) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace testing_support
