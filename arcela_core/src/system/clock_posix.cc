/*
 * Converts through the reentrant POSIX calls into the caller's tm; null becomes false.
 */
#include "system/clock.h"

namespace arcela_core::system {

bool utc_time(std::time_t moment, std::tm& out) { return gmtime_r(&moment, &out) != nullptr; }

bool local_time(std::time_t moment, std::tm& out) { return localtime_r(&moment, &out) != nullptr; }

}  // namespace arcela_core::system
