// Running the built arcela program and the local test platform from a
// test: found from the build folder the test program belongs to, so that the
// same test code serves the plain and the sanitized build.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing.h"

namespace testing_support {

/// Paths of the built program and of the local test platform.
std::string arcela_binary();
std::string test_platform_binary();

/// Runs the built arcela program. ARCELA_HOST and ARCELA_KEY are unset
/// unless `options` sets them.
RunResult run_arcela(const std::vector<std::string>& args, const RunOptions& options = {});

/// Runs the built arcela program as user nobody when this process is root
/// (root reads everything), after letting others into `dir`; otherwise as
/// this user. ARCELA_HOST is unset.
RunResult run_arcela_unprivileged(const std::filesystem::path& dir, const std::vector<std::string>& args);

/// The standard output of a run without its six banner lines; fails the
/// test when the banner is not there.
std::string after_banner(const std::string& out);

}  // namespace testing_support
