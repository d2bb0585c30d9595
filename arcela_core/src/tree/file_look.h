// What a look at a file shows of it: enough to tell that it changed since.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "stream/file.h"

namespace arcela_core {

/// What a walk or a read saw of a file: enough to tell that it changed since.
struct FileLook {
  std::uint64_t size = 0;
  struct timespec mtime {};
  stream::FileId id;  ///< which file, whatever name led to it

  static FileLook of(const struct stat& st);
  /// Whether `now` shows the same file with the same size and time.
  bool same(const struct stat& now) const;
  bool same(const system::Look& now) const;
};

}  // namespace arcela_core
