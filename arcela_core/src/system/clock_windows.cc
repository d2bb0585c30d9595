/*
 * Converts through calls that take the result first and return zero on success.
 */
#include "system/clock.h"

namespace arcela_core::system {

bool utc_time(std::time_t moment, std::tm& out) { return gmtime_s(&out, &moment) == 0; }

bool local_time(std::time_t moment, std::tm& out) { return localtime_s(&out, &moment) == 0; }

}  // namespace arcela_core::system
