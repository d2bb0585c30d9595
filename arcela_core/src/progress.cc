#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "text.h"

namespace arcela_core::progress {

namespace {

// Several threads print (a counter of the sealing or the decryption, a tally
// of the hashers): one lock keeps each text whole and the open line known.
std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}
bool to_error = false;
std::FILE* open_on = nullptr;  // the stream whose last line is not ended yet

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
  if (open_on != nullptr && open_on != stream) {
    (void)put(open_on, "\n");
    open_on = nullptr;
  }
  if (!text.empty()) open_on = text.back() == '\n' ? nullptr : stream;
  return put(stream, text);
}

void mark(std::string_view text) {
  std::lock_guard guard(lock());
  (void)put(stderr, text);
}

void end_open_line() {
  std::lock_guard guard(lock());
  if (open_on != nullptr) (void)put(open_on, "\n");
  open_on = nullptr;
}

void end_open_line_unless_busy() {
  std::unique_lock guard(lock(), std::try_to_lock);
  if (!guard.owns_lock()) return;
  if (open_on != nullptr) (void)put(open_on, "\n");
  open_on = nullptr;
}

struct TallyShow::Ticker {
  std::mutex mutex;
  std::condition_variable stop;
  bool stopping = false;
  std::thread thread;
};

std::string TallyShow::text(std::uint64_t files, std::uint64_t bytes) {
  return fmt::format("{} {}, {} MB", files, files == 1 ? "bestand" : "bestanden", bytes / 1048576);
}

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

TallyShow::TallyShow(bool show) {
  if (!show) return;
  auto ticker = std::make_unique<Ticker>();
  try {
    ticker->thread = std::thread([this, t = ticker.get()] {
      std::unique_lock guard(t->mutex);
      while (!t->stop.wait_for(guard, std::chrono::milliseconds(250), [t] { return t->stopping; })) {
        std::uint64_t files = tally_.files.load();
        if (files == 0) continue;
        (void)write(stderr, "\r" + text(files, tally_.bytes.load()));
        shown_ = true;
      }
    });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the work goes on unseen
  }
  ticker_ = std::move(ticker);
}

TallyShow::~TallyShow() {
  if (!ticker_) return;
  {
    std::lock_guard guard(ticker_->mutex);
    ticker_->stopping = true;
  }
  ticker_->stop.notify_all();
  ticker_->thread.join();
  if (shown_) (void)write(stderr, "\r" + text(tally_.files.load(), tally_.bytes.load()) + "\n");
}

}  // namespace arcela_core::progress
