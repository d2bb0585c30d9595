// decrypt: turn a depot object back into its archive with a session key.
#pragma once

#include <filesystem>
#include <string>

#include "error.h"

namespace arcela::cmd {
struct Arguments;
}

namespace arcela::cmd::decrypt {

struct DecryptArgs {
  std::string filename;
  std::string session_key;

  static DecryptArgs new_(std::string filename, std::string session_key) {
    return {std::move(filename), std::move(session_key)};
  }
  /// Returns the path of the decrypted archive.
  arcela_core::Result<std::filesystem::path> run(const Arguments& args) const;
};

}  // namespace arcela::cmd::decrypt
