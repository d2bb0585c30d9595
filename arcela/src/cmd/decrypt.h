// decrypt: turn a depot object back into its archive with a session key.
#pragma once

#include <filesystem>
#include <optional>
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
  /// Decrypts input folder / filename into output folder / stem + ".zip".
  /// Returns the path of the decrypted archive. Refuses an output that is
  /// the depot object itself before anything is created.
  arcela_core::Result<std::filesystem::path> run(const Arguments& args) const;
};

/// The last component of `name` without its extension (a leading dot does
/// not start one); nothing when there is no last name component.
std::optional<std::string> file_stem(const std::filesystem::path& name);

}  // namespace arcela::cmd::decrypt
