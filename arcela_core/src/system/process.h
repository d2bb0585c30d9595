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

/// Gives the calling thread a table of open files of its own, the first
/// time it asks: the files it opens and closes from then on take no lock
/// that the process's other threads take too (on Linux many threads that
/// open small files wait on that lock longer than they read). For a thread
/// of its own that opens, reads and closes files and then ends: it no
/// longer sees files that other threads open later, and holds on to those
/// open when it asked until it ends. Where there is no such lock, nothing.
void own_descriptor_table();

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
