/*
 * Passes path text through unconverted on POSIX and makes paths whole with the C++ filesystem
 * library, using its error codes instead of exceptions.
 */
#include "system/path.h"

#include <system_error>

namespace arcela_core::system {

std::filesystem::path native_path(std::string_view text) { return std::filesystem::path(text); }

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path full_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path whole = std::filesystem::absolute(path, error);
  return error ? path : whole;
}

std::expected<std::filesystem::path, int> resolved_path(const std::filesystem::path& path) {
  std::error_code error;
  // canonical needs the whole path to exist, so a missing component ends in the error value.
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(error.value());
  return resolved;
}

}  // namespace arcela_core::system
