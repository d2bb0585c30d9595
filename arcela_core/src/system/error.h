// The system's text for an error, by its errno value (system/file.h: errors
// are errno values on every side).
#pragma once

#include <string>

namespace arcela_core::system {

/// The text for errno value `code`: the C library's, except where the
/// system's own error has no errno of its own. On Windows a file held open
/// by another program without sharing (ERROR_SHARING_VIOLATION) comes as
/// ETXTBSY, "File is in use by another program".
std::string error_text(int code);

}  // namespace arcela_core::system
