// Running the built arcela program and the local test platform from a
// test: found from the build folder the test program belongs to, so that the
// same test code serves the plain and the sanitized build.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing.h"

namespace testing_support {

/// Paths of the program under test and of the local test platform. The
/// program is the build's own unless ARCELA_PROGRAM names another: the
/// Windows lane names tools/windows/wine-arcela there and sets
/// ARCELA_TARGET=windows.
std::string arcela_binary();
std::string test_platform_binary();

/// Whether the program under test is the Windows build (run under wine).
bool windows_build();

/// Whether the program under test sees a symbolic link made here as a link.
/// wine shows the Windows build a Unix link as what it leads to, and cannot
/// reach a name that Windows could not hold (a backslash, a control
/// character): cases about such links and names show nothing there.
bool links_and_unix_names_seen();

/// A path as the program under test is given it and shows it. The Linux
/// build: as it is. The Windows build: with backslashes, and an absolute
/// path on drive Z:, which wine maps to the Unix root.
std::string native(const std::filesystem::path& path);

/// `folder` joined with `name` as the program under test joins them (a
/// backslash on Windows), where the program itself made the path.
std::string joined(const std::string& folder, const std::string& name);

/// The start of a file list's row for the file `name` in `folder`, its
/// folder and file fields, as the program under test writes them: the
/// Windows build joins with a backslash, so the path does not begin with
/// the folder and "/" and the file field holds the whole path.
std::string listed_row(const std::filesystem::path& folder, const std::string& name);

/// The file that a row of a file list made by the program under test
/// names, as a path here (the inverse of listed_row and native).
std::filesystem::path listed_path(const std::string& folder, const std::string& file);

/// The text the program under test gives for the system's error `code`
/// (an errno value), with its number as the build formats it.
std::string os_error(int code);

/// Runs the arcela program under test. ARCELA_HOST and ARCELA_KEY are unset
/// unless `options` sets them. For the Windows build, each argument that is
/// an absolute Unix path is handed over as native() writes it.
RunResult run_arcela(const std::vector<std::string>& args, const RunOptions& options = {});

/// Runs the built arcela program as user nobody when this process is root
/// (root reads everything), after letting others into `dir`; otherwise as
/// this user. ARCELA_HOST is unset unless `env` sets it.
RunResult run_arcela_unprivileged(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                  const std::map<std::string, std::optional<std::string>>& env = {});

/// The standard output of a run without its six banner lines; fails the
/// test when the banner is not there.
std::string after_banner(const std::string& out);

}  // namespace testing_support
