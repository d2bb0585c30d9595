/*
 * Keeps a file's size, modification time and identity from one stat result and holds them against
 * a later look, where a difference in any one means false.
 */
#include "tree/file_look.h"

namespace arcela_core {

FileLook FileLook::of(const struct stat& st) {
  return FileLook{static_cast<std::uint64_t>(st.st_size), st.st_mtim, stream::FileId::of(st)};
}

bool FileLook::same(const struct stat& now) const {
  return size == static_cast<std::uint64_t>(now.st_size) && mtime.tv_sec == now.st_mtim.tv_sec &&
         mtime.tv_nsec == now.st_mtim.tv_nsec && id == stream::FileId::of(now);
}

bool FileLook::same(const system::Look& now) const {
  // Widened before multiplying, so the nanosecond count is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return size == now.size && static_cast<std::int64_t>(mtime.tv_sec) * 1000000000 + mtime.tv_nsec == now.modified_ns &&
         id == now.id;
}

}  // namespace arcela_core
