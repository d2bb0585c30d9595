#include "interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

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

}  // namespace

void write_to_standard_error(std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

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
      stop_run(signal_name(signal), 128 + signal, command);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait: the signals end the run as they would have.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace arcela
