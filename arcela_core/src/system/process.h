// What the core asks of the system about its own process: the cores it may
// use, whether a stream goes to a terminal, and keeping secrets out of places they could leak to.
// A side per platform (process_posix.cc, process_windows.cc).
#pragma once

#include <cstddef>

namespace arcela_core::system {

/// The cores the process may run on: its affinity mask (taskset, a
/// container's cpuset) on Linux, its affinity mask or else the active
/// processors on Windows; at least 1.
unsigned usable_cores();

/// Whether `fd` (a C runtime descriptor) is a terminal or console.
bool is_terminal(int fd);

/// Turns core dumps off for the rest of the run (no core file, and the
/// process is not dumpable); where the system writes no such file, nothing.
void keep_out_of_core_dumps();

/// Asks that the pages under `bytes` never go to swap, as far as the system
/// allows; a refusal changes nothing else.
void lock_memory(const void* bytes, std::size_t size);
/// Undoes lock_memory once the bytes are wiped.
void unlock_memory(const void* bytes, std::size_t size);

}  // namespace arcela_core::system
