/*
 * Opens the name without waiting or following a link, then asks the open descriptor, not the name
 * again, whether it is a regular file.
 */
#include "cmd/existing_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace arcela::cmd {

arcela_core::Result<std::optional<arcela_core::stream::UniqueFd>> open_existing_file(const std::filesystem::path& path) {
  arcela_core::stream::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // O_NOFOLLOW makes a link at the end fail with ELOOP.
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    return arcela_core::fail_errno();
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return arcela_core::fail_errno();
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return std::optional(std::move(file));
}

}  // namespace arcela::cmd
