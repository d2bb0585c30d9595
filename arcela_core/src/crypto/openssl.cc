#include "crypto/openssl.h"

#include <openssl/err.h>

namespace arcela_core::crypto {

std::string openssl_error_text(const char* fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += ": ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace arcela_core::crypto
