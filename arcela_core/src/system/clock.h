// Broken-down times, taken in a way that is safe on any thread; a side per
// platform (clock_posix.cc, clock_windows.cc).
#pragma once

#include <ctime>

namespace arcela_core::system {

/// `moment` in UTC; false when the system cannot express it.
bool utc_time(std::time_t moment, std::tm& out);
/// `moment` in the local time zone; false when the system cannot express it.
bool local_time(std::time_t moment, std::tm& out);

}  // namespace arcela_core::system
