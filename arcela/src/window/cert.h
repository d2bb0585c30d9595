// window::cert: the tab "Certificaten", which saves a new key pair in a folder
// of the user's choice by running the cert command inside the process.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace arcela::window::cert {

/// Builds the page "Certificaten" in the current tab container; a
/// placement error otherwise.
arcela_core::Status draw();

/// Runs `arcela cert` (host from ARCELA_HOST or its default) with `folder`
/// as output folder, banner included; returns the command's result text.
arcela_core::Result<std::string> save_key_pair(const std::filesystem::path& folder);

}  // namespace arcela::window::cert
