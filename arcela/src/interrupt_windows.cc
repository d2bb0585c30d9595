// The console's Ctrl-C, Ctrl-Break and closing end a run as signals do on
// Linux: the exit codes a shell expects there (128 + 2 for an interrupt,
// 128 + 15 for a termination, 128 + 21 for Ctrl-Break, SIGBREAK's number).
// Windows calls the handler on a thread of its own, so it can end the run.
#include "interrupt.h"

#include <io.h>
#include <windows.h>

namespace arcela {

namespace {

std::string running;  // the command's name, set before the handler is

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: stop_run("SIGINT", 130, running);
    case CTRL_BREAK_EVENT: stop_run("SIGBREAK", 149, running);
    case CTRL_CLOSE_EVENT: stop_run("SIGTERM", 143, running);
    default: return FALSE;
  }
}

}  // namespace

void write_to_standard_error(std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    int n = ::_write(2, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// A process started with Ctrl-C ignored (as a background job) is not called
// for it: it stays ignored.
void stop_cleanly_on_signals(std::string command) {
  running = std::move(command);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace arcela
