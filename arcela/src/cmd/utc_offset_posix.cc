/*
 * Returns the offset that `local` already carries, such as 3600 at UTC+1.
 */
#include "cmd/utc_offset.h"

namespace arcela::cmd {

long utc_offset(std::time_t, const std::tm& local) { return local.tm_gmtoff; }

}  // namespace arcela::cmd
