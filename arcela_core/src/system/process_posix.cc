/*
 * Answers through Linux calls; the protective ones are best effort and give callers no sign of a
 * refusal.
 */
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "system/process.h"

namespace arcela_core::system {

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
