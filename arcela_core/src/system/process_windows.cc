#include <io.h>
#include <windows.h>

#include "system/process.h"

namespace arcela_core::system {

// The affinity mask covers the process's processor group; a process that
// spans groups has none to give, and then every active processor counts.
unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<unsigned>(active) : 1;
}

// A console answers GetConsoleMode; the null device, which _isatty also
// calls a character device, does not.
// Handles are not locked per process as Linux's descriptor table is.
void own_descriptor_table() {}

bool is_terminal(int fd) {
  DWORD mode = 0;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Windows writes no core file of a process by itself.
void keep_out_of_core_dumps() {}

void lock_memory(const void* bytes, std::size_t size) {
  if (size > 0) (void)::VirtualLock(const_cast<void*>(bytes), size);
}

void unlock_memory(const void* bytes, std::size_t size) {
  if (size > 0) (void)::VirtualUnlock(const_cast<void*>(bytes), size);
}

}  // namespace arcela_core::system
