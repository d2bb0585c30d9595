#include "base/progress.h"

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "system/process.h"

namespace arcela_core::progress {

namespace {

// Several threads print (a counter of the sealing or the decryption, a tally
// of the hashers): one lock keeps each text whole and the open line known.
std::timed_mutex& lock() {
  static std::timed_mutex mutex;
  return mutex;
}
bool to_error = false;
std::FILE* open_on = nullptr;  // the stream whose last line is not ended yet
// While a Hold keeps what is written: where it goes.
struct Keeping {
  std::function<void(std::FILE*, std::string_view, bool)> keep;
};
Keeping* keeping = nullptr;

Status put(std::FILE* stream, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) return fail_errno();
  return {};
}

}  // namespace

void send_lines_to_error(bool error) {
  std::lock_guard guard(lock());
  to_error = error;
}

std::FILE* lines() {
  std::lock_guard guard(lock());
  return to_error ? stderr : stdout;
}

std::string outside(std::string_view text) {
  std::string out = escape_controls(text);
  // escape_controls keeps line feeds, which belong to texts of several
  // lines; inside one line a line feed would start a line of its own.
  std::string line;
  line.reserve(out.size());
  for (char c : out) {
    if (c == '\n')
      line += "\\u000a";
    else
      line += c;
  }
  return line;
}

Status write(std::FILE* stream, std::string_view text) {
  std::lock_guard guard(lock());
  if (keeping) {
    keeping->keep(stream, text, false);
    return {};
  }
  if (open_on != nullptr && open_on != stream) {
    (void)put(open_on, "\n");
    open_on = nullptr;
  }
  if (!text.empty()) open_on = text.back() == '\n' ? nullptr : stream;
  return put(stream, text);
}

void mark(std::string_view text) {
  std::lock_guard guard(lock());
  if (keeping) return keeping->keep(stderr, text, true);
  (void)put(stderr, text);
}

namespace {
Keeping the_hold;
}  // namespace

Hold::Hold() {
  std::lock_guard guard(lock());
  the_hold.keep = [this](std::FILE* stream, std::string_view text, bool is_mark) {
    kept_.push_back({stream, std::string(text), is_mark});
  };
  keeping = &the_hold;
}

Hold::~Hold() { drop(); }

void Hold::drop() {
  {
    std::lock_guard guard(lock());
    if (keeping_) keeping = nullptr;
    keeping_ = false;
  }
  kept_.clear();
}

Status Hold::release(std::string_view first) {
  {
    std::lock_guard guard(lock());
    if (keeping_) keeping = nullptr;
    keeping_ = false;
  }
  Status result = {};
  if (!first.empty()) result = write(lines(), first);
  for (const Kept& k : kept_) {
    if (k.mark) {
      mark(k.text);
      continue;
    }
    Status written = write(k.stream, k.text);
    if (result && !written) result = written;
  }
  kept_.clear();
  return result;
}

void end_open_line() {
  std::lock_guard guard(lock());
  if (open_on != nullptr) (void)put(open_on, "\n");
  open_on = nullptr;
}

void end_lines_for_exit() {
  // Another thread holds the lock only while it writes, unless a full pipe
  // stops it; then the run ends without the line feed.
  std::unique_lock guard(lock(), std::chrono::milliseconds(500));
  if (!guard.owns_lock()) return;
  if (open_on != nullptr) (void)put(open_on, "\n");
  open_on = nullptr;
  // Kept: no counter may open a line again before the process ends.
  guard.release();
}

namespace {

// Calls a function four times a second on a thread of its own until it is
// stopped.
class Repeater {
 public:
  /// False when no thread could be had: then nothing is called.
  bool start(std::function<void()> tick) {
    try {
      thread_ = std::thread([this, tick = std::move(tick)] {
        std::unique_lock guard(mutex_);
        while (!wake_.wait_for(guard, std::chrono::milliseconds(250), [this] { return stopping_; })) tick();
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  /// Ends the calls and waits for the thread.
  void stop() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct TallyShow::Ticker : Repeater {};
struct OpenLineCount::Ticker : Repeater {};

std::string TallyShow::text(std::uint64_t files, std::uint64_t bytes) {
  return fmt::format("{} {}, {} MB", files, files == 1 ? "bestand" : "bestanden", bytes / 1048576);
}

bool error_is_terminal() { return system::is_terminal(fileno(stderr)); }

TallyShow::TallyShow(bool show) {
  if (!show) return;
  auto ticker = std::make_unique<Ticker>();
  bool started = ticker->start([this] {
    std::uint64_t files = tally_.files.load(), bytes = tally_.bytes.load();
    if (files == 0 && bytes == 0) return;
    (void)write(stderr, "\r" + text(files, bytes));
    shown_ = true;
  });
  if (started) ticker_ = std::move(ticker);  // else the work goes on unseen
}

TallyShow::~TallyShow() {
  if (!ticker_) return;
  ticker_->stop();
  if (shown_) (void)write(stderr, "\r" + text(tally_.files.load(), tally_.bytes.load()) + "\n");
}

std::string OpenLineCount::text(std::uint64_t bytes, std::uint64_t total) {
  return fmt::format(" ({} van {} MB)", bytes / 1048576, total / 1048576);
}

// The count goes straight to standard error, past `write`: the open line
// stays open, and no line feed is put into the lines' stream for it.
OpenLineCount::OpenLineCount(bool show, std::string open_text, std::uint64_t total)
    : open_text_(std::move(open_text)), total_(total) {
  if (!show) return;
  auto ticker = std::make_unique<Ticker>();
  bool started = ticker->start([this] {
    std::string count = text(tally_.bytes.load(), total_);
    std::lock_guard guard(lock());
    (void)put(stderr, "\r" + open_text_ + count);
    shown_width_ = count.size();
  });
  if (started) ticker_ = std::move(ticker);
}

OpenLineCount::~OpenLineCount() {
  if (!ticker_) return;
  ticker_->stop();
  if (shown_width_ == 0) return;
  bool shares_screen = lines() == stderr || system::is_terminal(fileno(stdout));
  std::lock_guard guard(lock());
  if (shares_screen)
    (void)put(stderr, "\r" + open_text_ + std::string(shown_width_, ' ') + "\r" + open_text_);
  else
    (void)put(stderr, "\r" + open_text_ + text(tally_.bytes.load(), total_) + "\n");
}

}  // namespace arcela_core::progress
