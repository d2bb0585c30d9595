// decrypt: turn a depot object back into its archive with a session key.
#pragma once

#include <filesystem>
#include <string>

#include "cmd/row.h"
#include "base/error.h"

namespace arcela::cmd::decrypt {

struct DecryptArgs {
  std::string filename;
  std::string session_key;

  static const Row<DecryptArgs> row;

  /// Decrypts input folder / filename into output folder / stem + ".zip".
  /// Returns the path of the decrypted archive. Refuses an output that is
  /// the depot object itself before anything is created.
  arcela_core::Result<std::filesystem::path> run(const Arguments& args) const;
};

}  // namespace arcela::cmd::decrypt
