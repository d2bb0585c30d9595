/*
 * Passes the bytes through unchanged, since a POSIX path is already a byte string.
 */
#include "system/path.h"

namespace arcela_core::system {

std::filesystem::path native_path(std::string_view text) { return std::filesystem::path(text); }

std::string path_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace arcela_core::system
