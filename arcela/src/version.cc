/*
 * Builds two display texts: a notice with the local year, read from the clock on each call, and
 * the target's system and architecture, fixed by the preprocessor at build time.
 */
#include "version.h"

#include <ctime>

#include <fmt/format.h>

namespace arcela {

std::string maker_notice() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900: a stored 100 prints as 2000.
  return fmt::format("(c) {} Merovia B.V.", local.tm_year + 1900);
}

std::string build_platform() {
#if defined(__linux__)
  const char* os = "linux";
#elif defined(__APPLE__)
  const char* os = "macos";
#elif defined(_WIN32)
  const char* os = "windows";
#else
  const char* os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "x86";
#else
  const char* arch = "unknown";
#endif
  return fmt::format("{} {}", os, arch);
}

}  // namespace arcela
