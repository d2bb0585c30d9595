// diff: compare an old and a new fingerprint.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cmd/row.h"
#include "tree/compare.h"
#include "base/error.h"
#include "tree/stats.h"

namespace arcela::cmd::diff {

namespace compare = arcela_core::tree::compare;

/// The comparison with the JSON forms diff prints.
struct DiffResult : compare::Comparison {
  /// The lists (without "unmodified") and the counts.
  nlohmann::json to_json() const;
  /// Only the counts.
  nlohmann::json to_json_summary() const;
};

struct DiffArgs {
  std::filesystem::path old_fp;
  std::filesystem::path new_fp;
  bool json = false;
  std::string old_prefix;
  std::string new_prefix;
  /// Exit code 1 when the sides differ (--exit-code).
  bool exit_code = false;

  static const Row<DiffArgs> row;

  arcela_core::Result<DiffResult> run(const Arguments& args) const;
};

/// One side of the comparison, with the common prefix of its paths cut off.
arcela_core::Result<arcela_core::format::FileList> read_fingerprint(const Arguments& args,
                                                                   const std::filesystem::path& path);

}  // namespace arcela::cmd::diff
