// Standard output as the commands write to it.
#pragma once

namespace arcela {

// Points stdout at file descriptor 1 through a line-buffered stream that
// never reports a failed write to its caller: each line reaches a pipe or a
// file as it is printed, and the first failure is kept for the exit check
// instead of surfacing half way through a command (fmt::print throws there).
void open_console();

// The errno of the first write to standard output that failed, or 0.
int console_error();

}  // namespace arcela
