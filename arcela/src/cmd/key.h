// key: unwrap an object key with the notary's private key.
#pragma once

#include <string>

#include "cmd/row.h"
#include "base/error.h"

namespace arcela::cmd::key {

struct KeyArgs {
  std::string obj_key;
  std::string key_file;
  /// Where the key file's name came from, after the name in its errors
  /// (the window, which shows the file in a field, gives none).
  std::string key_file_origin = " (argument KEY_FILE)";

  static const Row<KeyArgs> row;

  /// The session key as lower-case hexadecimal.
  arcela_core::Result<std::string> run() const;
};

}  // namespace arcela::cmd::key
