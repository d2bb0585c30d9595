// cert: make an RSA key pair in the output folder.
#pragma once

#include <string>

#include "error.h"

namespace arcela::cmd {
struct Arguments;
}

namespace arcela::cmd::cert {

/// Writes "private.key" and "public.key"; returns the canonical output folder.
arcela_core::Result<std::string> generate(const Arguments& args);

}  // namespace arcela::cmd::cert
