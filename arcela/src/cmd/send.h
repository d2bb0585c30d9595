// send: sign an announcement and submit it to the platform.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "cmd/row.h"
#include "base/error.h"
#include "base/hex.h"

namespace arcela::cmd::send {

using arcela_core::Result;

struct SendArgs {
  std::filesystem::path announcement;
  std::filesystem::path key;

  static const Row<SendArgs> row;

  /// The compact announcement text and its signature.
  Result<std::pair<std::string, arcela_core::Bytes>> prepare(const Arguments& args) const;
  /// Signs and posts; returns the platform's reply text.
  Result<std::string> run(const Arguments& args) const;
};

}  // namespace arcela::cmd::send
