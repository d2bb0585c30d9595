/*
 * Reads the thread count from the environment anew on each call.
 */
#include "base/threads.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace arcela_core {

unsigned thread_count() {
  constexpr unsigned kDefault = 2, kMax = 64;
  const char* set = std::getenv("ARCELA_THREADS");
  if (!set) return kDefault;
  std::string_view text = set;
  unsigned n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first non-digit: "8x" yields 8 with text left over, so the default of
  // 2 is used.
  if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > kMax) return kDefault;
  return n;
}

}  // namespace arcela_core
