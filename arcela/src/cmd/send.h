// send: sign an announcement and submit it to the platform.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "error.h"
#include "hex.h"

namespace arcela::cmd {
struct Arguments;
}

namespace arcela::cmd::send {

using arcela_core::Result;

struct SendArgs {
  std::filesystem::path announcement;
  std::filesystem::path key;

  /// The compact announcement text and its signature.
  Result<std::pair<std::string, arcela_core::Bytes>> prepare(const Arguments& args) const;
  /// Signs and posts; returns the platform's reply text.
  Result<std::string> run(const Arguments& args) const;
};

}  // namespace arcela::cmd::send
