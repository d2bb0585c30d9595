// cert: make an RSA key pair in the output folder.
#pragma once

#include <string>

#include "cmd/row.h"
#include "base/error.h"

namespace arcela::cmd::cert {

/// `arcela cert` takes no options of its own.
struct CertArgs {
  static const Row<CertArgs> row;
};

/// Writes "private.key" and "public.key"; returns the canonical output
/// folder. A pair already there is kept as "private.key.bak" (owner-only)
/// and "public.key.bak", replacing older copies; both new keys, and the
/// copies, are on disk before any name changes, so a failure keeps the old
/// pair whole.
arcela_core::Result<std::string> generate(const Arguments& args);

}  // namespace arcela::cmd::cert
