/*
 * Keeps checksums in a map keyed by device, inode, size and modification time down to the
 * nanosecond, so a difference in one of them is a miss. add and find both build the key with
 * key_of.
 */
#include "known_hashes.h"

namespace arcela_core {

KnownHashes::Key KnownHashes::key_of(dev_t dev, ino_t ino, std::uint64_t size, const struct timespec& mtime) {
  return {dev, ino, static_cast<std::int64_t>(size), static_cast<std::int64_t>(mtime.tv_sec), mtime.tv_nsec};
}

void KnownHashes::add(const struct stat& st, std::string hash) {
  add(st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), st.st_mtim, std::move(hash));
}

void KnownHashes::add(dev_t dev, ino_t ino, std::uint64_t size, const struct timespec& mtime, std::string hash) {
  hashes_[key_of(dev, ino, size, mtime)] = std::move(hash);
}

const std::string* KnownHashes::find(const struct stat& st) const {
  return find(st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), st.st_mtim);
}

const std::string* KnownHashes::find(dev_t dev, ino_t ino, std::uint64_t size, const struct timespec& mtime) const {
  auto found = hashes_.find(key_of(dev, ino, size, mtime));
  // Points into the map: other adds leave it valid, but an add under the same key changes the
  // string.
  return found == hashes_.end() ? nullptr : &found->second;
}

}  // namespace arcela_core
