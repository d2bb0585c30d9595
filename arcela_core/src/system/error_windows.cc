#include "system/error.h"

#include <cerrno>
#include <cstring>

namespace arcela_core::system {

std::string error_text(int code) {
  // The C runtime knows no text for it: its own is "Unknown error".
  if (code == ETXTBSY) return "File is in use by another program";
  return std::strerror(code);
}

}  // namespace arcela_core::system
