// Ctrl-C, SIGTERM and SIGHUP end a run the way shells expect, leaving
// nothing behind: no output half written, under its name or any other.
#pragma once

#include <string>
#include <string_view>

namespace arcela {

/// Blocks SIGINT, SIGTERM and SIGHUP (those this process was not started
/// with ignored) in this thread and every thread started after it, and
/// starts a thread that waits for them. When one comes, the outputs in
/// flight are abandoned (their names keep what they held), one line goes to
/// standard error, "Onderbroken door SIGINT: <command> afgebroken", followed
/// by "; niet geschreven: '<path>', ..." when outputs were being written,
/// and the process ends with 128 + the signal's number (130 for SIGINT, 143
/// for SIGTERM, 129 for SIGHUP). Called before any other thread starts.
void stop_cleanly_on_signals(std::string command);

// The two halves the system's side shares: ending the run once a signal
// came (the outputs abandoned, the line, the exit), and writing to standard
// error without its stream, whose lock another thread may hold.
[[noreturn]] void stop_run(const char* signal_name, int exit_code, const std::string& command);
void write_to_standard_error(std::string_view text);

}  // namespace arcela
