#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "stream/output_file.h"
#include "base/progress.h"
#include "base/text.h"

namespace arcela {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
  }
}

[[noreturn]] void stop(int signal, const std::string& command) {
  std::string line = fmt::format("Onderbroken door {}: {} afgebroken", signal_name(signal), command);
  const char* separator = "; niet geschreven: ";
  for (const auto& path : arcela_core::stream::abandon_outputs()) {
    line += fmt::format("{}'{}'", separator, path.string());
    separator = ", ";
  }
  line = arcela_core::escape_controls(line) + "\n";
  // A counter's open line ends first, and no counter goes on after it.
  arcela_core::progress::end_lines_for_exit();
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // At once: the other threads may be in the middle of anything.
  ::_exit(128 + signal);
}

}  // namespace

void stop_cleanly_on_signals(std::string command) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) {
    struct sigaction current {};
    // A signal the run was started with ignored (nohup, a background job)
    // stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  if (sigisemptyset(&set) || ::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread([set, command = std::move(command)] {
      int signal = 0;
      while (::sigwait(&set, &signal) != 0) {
      }
      stop(signal, command);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait: the signals end the run as they would have.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace arcela
