/*
 * Converts through char8_t strings, which std::filesystem takes as UTF-8, whereas plain char would
 * use the system's narrow encoding.
 */
#include "system/path.h"

namespace arcela_core::system {

std::filesystem::path native_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace arcela_core::system
