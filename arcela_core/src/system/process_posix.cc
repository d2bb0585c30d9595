#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "system/process.h"

namespace arcela_core::system {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void own_descriptor_table() {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes a descriptor's number for one file in the whole
  // process: the same number in two tables would look like a race.
  return;
#endif
  thread_local bool own = false;
  if (own) return;
  own = true;
  (void)::unshare(CLONE_FILES);  // refused (a sandbox): the shared table does the same, slower
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void keep_out_of_core_dumps() {
  // Zeroes the hard limit too, so an unprivileged process cannot raise it again.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void lock_memory(const void* bytes, std::size_t size) {
  if (size > 0) (void)::mlock(bytes, size);
}

void unlock_memory(const void* bytes, std::size_t size) {
  if (size > 0) (void)::munlock(bytes, size);
}

}  // namespace arcela_core::system
