// How far local time is ahead of UTC at a moment: the C library of Linux
// keeps it in the broken-down time (utc_offset_posix.cc); the one of
// Windows does not, so it is worked out there (utc_offset_windows.cc).
#pragma once

#include <ctime>

namespace arcela::cmd {

/// Seconds local time is ahead of UTC at `at`, whose local time is `local`.
long utc_offset(std::time_t at, const std::tm& local);

}  // namespace arcela::cmd
