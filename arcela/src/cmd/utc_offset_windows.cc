#include "cmd/utc_offset.h"

namespace arcela::cmd {

// The local date and time read as if they were UTC, less the moment itself.
long utc_offset(std::time_t at, const std::tm& local) {
  std::tm copy = local;
  return static_cast<long>(_mkgmtime(&copy) - at);
}

}  // namespace arcela::cmd
