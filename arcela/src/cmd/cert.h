// cert: make an RSA key pair in the output folder.
#pragma once

#include <string>

#include "cmd/row.h"
#include "error.h"

namespace arcela::cmd::cert {

/// `arcela cert` takes no options of its own.
struct CertArgs {
  static const Row<CertArgs> row;
};

/// Writes "private.key" and "public.key"; returns the canonical output folder.
arcela_core::Result<std::string> generate(const Arguments& args);

}  // namespace arcela::cmd::cert
