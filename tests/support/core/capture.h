// Captures what code running in this process writes to standard output and
// standard error (through the file descriptors, so C stdio and direct
// writes alike).
#pragma once

#include <functional>
#include <string>

namespace testing_support {

struct Captured {
  std::string out;
  std::string err;
};

/// Runs `body` with descriptors 1 and 2 pointing at scratch files.
Captured capture_output(const std::function<void()>& body);

}  // namespace testing_support
