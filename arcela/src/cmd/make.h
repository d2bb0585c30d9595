// make: fetch the depot data, pack, encrypt, fingerprint and announce a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "announcement.h"
#include "api.h"
#include "error.h"

namespace arcela::cmd {
struct Arguments;
}

namespace arcela::cmd::make {

using announcement::Announcement;
using arcela_core::Result;

struct MakeArgs {
  std::string number;
  std::filesystem::path src_folder;
  std::optional<std::string> base_name;

  /// Fetches the depot data and runs `process`; returns the written announcement.
  Result<Announcement> run(const Arguments& args) const;
  /// Everything after the platform call: the four files of a deposit.
  Result<Announcement> process(const Arguments& args, const api::MakeResponse& response) const;
};

/// The seven-line report that tells the licensor what to do next.
std::string report(const Announcement& announcement);

}  // namespace arcela::cmd::make
