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

/// What a walk or a read saw of a file: enough to tell that it changed since.
struct FileLook {
  std::uint64_t size = 0;
  struct timespec mtime {};
  dev_t dev = 0;
  ino_t ino = 0;

  static FileLook of(const struct stat& st);
  /// Whether `now` shows the same file with the same size and time.
  bool same(const struct stat& now) const;
};

class KnownHashes {
 public:
  /// The checksum of the file as `look` saw it, while it was read whole.
  void add(const FileLook& look, std::string hash);
  /// The checksum of the file `look` saw, when it was taken from that file
  /// (device and inode) at the same size and modification time; nullptr
  /// otherwise.
  const std::string* find(const FileLook& look) const;
  std::size_t size() const { return hashes_.size(); }

 private:
  using Key = std::tuple<dev_t, ino_t, std::int64_t, std::int64_t, long>;  // with size and time
  static Key key_of(const FileLook& look);
  std::map<Key, std::string> hashes_;
};

}  // namespace arcela_core
