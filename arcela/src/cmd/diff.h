// diff: compare an old and a new fingerprint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cmd/row.h"
#include "error.h"
#include "stats.h"

namespace arcela::cmd::diff {

struct DiffResult {
  std::vector<std::string> unmodified;
  std::vector<std::string> added;
  std::vector<std::pair<std::string, std::string>> moved;
  std::vector<std::string> removed;
  std::vector<std::string> modified;
  std::int64_t growth = 0;

  std::size_t old_count() const { return unmodified.size() + moved.size() + removed.size() + modified.size(); }
  std::size_t new_count() const { return unmodified.size() + moved.size() + added.size() + modified.size(); }

  /// The eight-line Dutch report.
  std::string text() const;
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

  static const Row<DiffArgs> row;

  arcela_core::Result<DiffResult> run(const Arguments& args) const;
};

/// One side of the comparison, with the common prefix of its paths cut off.
arcela_core::Result<arcela_core::stats::FileList> read_fingerprint(const Arguments& args,
                                                                   const std::filesystem::path& path);

/// Cuts the common leading components of the entries' folders, as a side of
/// the comparison is cut; returns the prefix taken ("" for none).
std::string strip_common_prefix(arcela_core::stats::FileList& list);

/// Compares two sides already cut as read_fingerprint cuts them.
arcela_core::Result<DiffResult> compare_lists(arcela_core::stats::FileList old_list,
                                              arcela_core::stats::FileList new_list);

}  // namespace arcela::cmd::diff
