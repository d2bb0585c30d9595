/*
 * Remembers checksums under a file's identity, size and modification time, so a file changed in
 * any of these is simply not found.
 */
#include "tree/known_hashes.h"

namespace arcela_core {

FileLook FileLook::of(const struct stat& st) {
  return FileLook{static_cast<std::uint64_t>(st.st_size), st.st_mtim, st.st_dev, st.st_ino};
}

bool FileLook::same(const struct stat& now) const {
  // The times are compared by field because timespec has no equality operator.
  return size == static_cast<std::uint64_t>(now.st_size) && mtime.tv_sec == now.st_mtim.tv_sec &&
         mtime.tv_nsec == now.st_mtim.tv_nsec && dev == now.st_dev && ino == now.st_ino;
}

KnownHashes::Key KnownHashes::key_of(const FileLook& look) {
  return {look.dev, look.ino, static_cast<std::int64_t>(look.size), static_cast<std::int64_t>(look.mtime.tv_sec),
          look.mtime.tv_nsec};
}

// A second checksum for the same key replaces the first.
void KnownHashes::add(const FileLook& look, std::string hash) { hashes_[key_of(look)] = std::move(hash); }

const std::string* KnownHashes::find(const FileLook& look) const {
  auto found = hashes_.find(key_of(look));
  return found == hashes_.end() ? nullptr : &found->second;
}

}  // namespace arcela_core
