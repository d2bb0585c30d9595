// fingerprint: write the file list of a folder as CSV.
#pragma once

#include <filesystem>

#include "cmd/row.h"
#include "base/error.h"

namespace arcela::cmd::fingerprint {

struct FingerprintArgs {
  std::filesystem::path src_folder;

  static const Row<FingerprintArgs> row;

  /// Returns the path of the CSV file written.
  arcela_core::Result<std::filesystem::path> run(const Arguments& args) const;
};

}  // namespace arcela::cmd::fingerprint
