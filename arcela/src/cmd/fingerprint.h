// fingerprint: write the file list of a folder as CSV.
#pragma once

#include <filesystem>

#include "error.h"

namespace arcela::cmd {
struct Arguments;
}

namespace arcela::cmd::fingerprint {

struct FingerprintArgs {
  std::filesystem::path src_folder;

  /// Returns the path of the CSV file written.
  arcela_core::Result<std::filesystem::path> run(const Arguments& args) const;
};

}  // namespace arcela::cmd::fingerprint
