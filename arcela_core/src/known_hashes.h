// Checksums taken while files were read for something else (the archive of a
// deposit), so that the file list of the same folder need not read them
// again: the archive and the list then describe the same bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace arcela_core {

class KnownHashes {
 public:
  /// The checksum of the file `st` describes, as it was while read whole.
  void add(const struct stat& st, std::string hash);
  void add(dev_t dev, ino_t ino, std::uint64_t size, const struct timespec& mtime, std::string hash);
  /// The checksum of the file `st` describes, when it was taken from that
  /// file (device and inode) at the same size and modification time;
  /// nullptr otherwise.
  const std::string* find(const struct stat& st) const;
  const std::string* find(dev_t dev, ino_t ino, std::uint64_t size, const struct timespec& mtime) const;
  std::size_t size() const { return hashes_.size(); }

 private:
  using Key = std::tuple<dev_t, ino_t, std::int64_t, std::int64_t, long>;  // with size and time
  static Key key_of(dev_t dev, ino_t ino, std::uint64_t size, const struct timespec& mtime);
  std::map<Key, std::string> hashes_;
};

}  // namespace arcela_core
