// make: fetch the depot data, pack, encrypt, fingerprint and announce a folder.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "announcement.h"
#include "api.h"
#include "cmd/row.h"
#include "base/error.h"

namespace arcela_core::tree {
class TreeScan;
}

namespace arcela::cmd::make {

using announcement::Announcement;
using arcela_core::Result;

struct MakeArgs {
  std::string number;
  std::filesystem::path src_folder;
  std::optional<std::string> base_name;

  static const Row<MakeArgs> row;

  /// The names of the source folder a notary on another system would lose
  /// or merge ("name (why)", the first 1000, and the count of the rest).
  struct Warned {
    std::vector<std::string> names;
    std::size_t unnamed = 0;
  };

  /// Fetches the depot data and runs `process`; returns the written announcement.
  Result<Announcement> run(const Arguments& args, Warned* warned = nullptr) const;
  /// Everything after the platform call: writes BASE.zip, BASE.bin, BASE.csv
  /// and BASE.json in the output folder, in that order, printing a line per
  /// step, and puts the four under their names together at the end, the
  /// .json last. A source folder that is missing, holds no file or holds a
  /// name that cannot be stored fails before any output is created; on any
  /// error the four names keep what they held.
  /// `scan`, when given, is the source folder's, begun before on `source`
  /// (resolve_source of `src_folder`); without them process resolves it.
  /// An output that would replace a file of the source folder (not an
  /// earlier deposit's) fails before anything is written. `warned`, when
  /// given, gets the names to warn of.
  Result<Announcement> process(const Arguments& args, const api::MakeResponse& response,
                               arcela_core::tree::TreeScan* scan = nullptr,
                               const std::filesystem::path* source = nullptr, Warned* warned = nullptr) const;
};

/// The seven-line report that tells the licensor what to do next.
std::string report(const Announcement& announcement);
/// The same, and after an empty line the warning of names another system
/// would lose, when there are any.
std::string report(const Announcement& announcement, const MakeArgs::Warned& warned);

/// TIME of an announcement: `moment` as local date and time, with a fraction
/// of 3, 6 or 9 digits when it has one, and the UTC offset
/// ("2024-05-17 14:03:07.123456700 +02:00").
std::string format_time(const timespec& moment);

}  // namespace arcela::cmd::make
