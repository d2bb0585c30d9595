// The process entry shared by the systems: each system's own entry point
// (main_posix.cc, main_windows.cc) hands over the command line as UTF-8.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace arcela {

/// The command line, program name first, as UTF-8 texts.
using ArgumentSource = std::function<std::vector<std::string>()>;

/// Sets up standard output, runs the one command `arguments` names and
/// prints its result or its error; returns the exit code.
int run_process(const ArgumentSource& arguments);

}  // namespace arcela
