// What a run prints while it works: its lines and its counters. Every such
// text goes out here, so that three things hold for all of them at once: a
// text from outside (a name from a folder, a file list, an archive or an
// announcement, a reply of the platform) cannot move the cursor, clear the
// screen or start a line of its own; the lines go to standard error when
// standard output carries a result that a program reads (JSON); and an
// error printed while a counter line is open starts on a line of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "system/path.h"

namespace arcela_core::progress {

/// The lines of a run (the banner, the steps, the counters) go to standard
/// output, or with `to_error` true to standard error.
void send_lines_to_error(bool to_error);
/// The stream the lines go to now.
std::FILE* lines();

/// `text` from outside as it may stand inside one printed line: every
/// control character but the tab, line feed included, written escaped as
/// escape_controls writes them ("\u000a").
std::string outside(std::string_view text);

/// Writes `text` to `stream` as it is and flushes. A text that does not end
/// in a line feed leaves its line open (a counter). A line on one stream
/// while a counter is open on the other ends that counter's line first.
Status write(std::FILE* stream, std::string_view text);
/// The end-of-input mark of a decryption, "*" on standard error, which
/// belongs to the counter line open on standard output: it neither ends
/// that line nor opens one.
void mark(std::string_view text);

/// Keeps, while it lives, what write() and mark() are given on any thread,
/// in order, instead of printing it: lines that may only be shown once a
/// check running beside the work they tell of has passed. One at a time.
class Hold {
 public:
  Hold();
  /// Drops what was kept.
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  /// Ends the keeping; writes `first` on the lines' stream and then what
  /// was kept, as write() and mark() would have. Returns the first failed
  /// write's error.
  Status release(std::string_view first = {});
  /// Ends the keeping and forgets what was kept.
  void drop();

 private:
  struct Kept {
    std::FILE* stream;
    std::string text;
    bool mark;
  };
  std::vector<Kept> kept_;
  bool keeping_ = true;
};

/// When a counter left its line open, a line feed on that stream, so that
/// what is printed next (an error) starts on a line of its own.
void end_open_line();
/// For a run about to end at once (an interruption): ends an open line as
/// end_open_line does and then lets no line be printed any more, so that
/// the last thing shown is what the caller writes next. Waits half a second
/// at most for a thread that is printing (it may be stuck on a full pipe).
void end_lines_for_exit();

namespace detail {
inline std::string shown(const std::string& text) { return outside(text); }
inline std::string shown(std::string_view text) { return outside(text); }
inline std::string shown(const char* text) { return outside(text); }
inline std::string shown(const std::filesystem::path& path) { return outside(system::path_text(path)); }
template <class T>
  requires std::is_arithmetic_v<T>
T shown(T value) {
  return value;
}
template <class T>
using Shown = decltype(shown(std::declval<const T&>()));
}  // namespace detail

/// One line on the lines' stream: `format` with every text argument passed
/// through `outside`, and a line feed. A failed write is ignored here, as a
/// closed terminal ends no command; the exit check reports it.
template <class... Args>
void line(fmt::format_string<detail::Shown<Args>...> format, const Args&... args) {
  std::string text = fmt::format(format, detail::shown(args)...);
  text += '\n';
  (void)write(lines(), text);
}

/// Files and bytes done, counted from any thread.
struct Tally {
  std::atomic<std::uint64_t> files = 0;
  std::atomic<std::uint64_t> bytes = 0;
  void add(std::uint64_t size) {
    bytes += size;
    ++files;
  }
};

/// Whether standard error is a terminal, where a tally is worth showing.
bool error_is_terminal();

/// With `show`, shows a tally on standard error as "<n> bestanden, <m> MB"
/// over and over on one line, four times a second, from a thread of its
/// own, once a file or a byte was counted (a large file read counts its
/// bytes before it counts as done); when it goes and it has shown a count, it
/// shows the last one and ends the line. Without `show` (standard error is
/// a pipe or a log) it shows nothing.
class TallyShow {
 public:
  explicit TallyShow(bool show);
  ~TallyShow();
  TallyShow(const TallyShow&) = delete;
  TallyShow& operator=(const TallyShow&) = delete;
  /// What is counted: given to the code that reads the files.
  Tally* tally() { return &tally_; }

  /// The text shown for `files` files and `bytes` bytes, without the
  /// carriage return in front.
  static std::string text(std::uint64_t files, std::uint64_t bytes);

 private:
  struct Ticker;
  Tally tally_;
  std::unique_ptr<Ticker> ticker_;
  bool shown_ = false;  // by the ticker's thread, read once it has ended
};

/// A count of MB read, shown beside a line that was left open on the lines'
/// stream (`open_text`, exactly as written there), while standard error is a
/// terminal: "<open_text> (<k> van <n> MB)" redrawn on standard error four
/// times a second. Nothing goes to the lines' stream, whose bytes stay as
/// they are. When it goes and the open line shares the screen (the lines go
/// to standard error, or standard output is a terminal too), it wipes its
/// count and leaves the cursor after `open_text`, so that the line goes on
/// as it would have without it; else it shows the last count and ends its
/// line on standard error.
class OpenLineCount {
 public:
  OpenLineCount(bool show, std::string open_text, std::uint64_t total);
  ~OpenLineCount();
  OpenLineCount(const OpenLineCount&) = delete;
  OpenLineCount& operator=(const OpenLineCount&) = delete;
  Tally* tally() { return &tally_; }

  /// The count as shown after the open text: " (<k> van <n> MB)".
  static std::string text(std::uint64_t bytes, std::uint64_t total);

 private:
  struct Ticker;
  Tally tally_;
  std::string open_text_;
  std::uint64_t total_;
  std::unique_ptr<Ticker> ticker_;
  std::size_t shown_width_ = 0;  // by the ticker's thread, read once it has ended
};

}  // namespace arcela_core::progress
