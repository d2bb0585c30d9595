// A wine server of the test's own, for the tests that drive arcela.exe's
// window. Wine carries windows and the clipboard to X through its desktop
// process, which a server starts once, bound to the display of the run
// that started it; the lane's shared server (tools/windows/wine-arcela)
// starts it for runs with no display at all, so no window of a later run
// reaches the test's X server.
#pragma once

#include <filesystem>
#include <string>

#include "testing.h"

namespace testing_support {

/// A wine prefix of its own: a copy of the shared prefix whose programs
/// and libraries are hard links (no wineboot, little disk), while what
/// wine writes (registry, settings) is copied. Its server and every
/// process of it end with the object.
class WinePrefix {
 public:
  WinePrefix();
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  /// The value for WINEPREFIX; empty when the copy failed (the test has failed then).
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace testing_support
