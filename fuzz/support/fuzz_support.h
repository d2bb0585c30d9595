// Helpers for the fuzz targets (*_fuzz.cc beside the code they fuzz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz_support {

/// A file of this process below the temporary folder, holding exactly
/// `data` after each call; for parsers that take a path.
const std::filesystem::path& scratch_file(const std::uint8_t* data, std::size_t size);

/// A second scratch path of this process, e.g. for output or a rewrite.
std::filesystem::path scratch_path(std::string_view name);

/// The whole content of `path` ("" when it cannot be read).
std::string file_content(const std::filesystem::path& path);

/// Aborts with `what` on standard error: a broken property is a finding.
[[noreturn]] void broken(std::string_view what);

}  // namespace fuzz_support

// A property of the target that must hold for every input.
#define FUZZ_CHECK(cond)                                           \
  do {                                                             \
    if (!(cond)) ::fuzz_support::broken(#cond " (" __FILE__ ")"); \
  } while (0)
