/*
 * Hands the errno value to strerror and returns its text copied.
 */
#include "system/error.h"

#include <cstring>

namespace arcela_core::system {

std::string error_text(int code) { return std::strerror(code); }

}  // namespace arcela_core::system
