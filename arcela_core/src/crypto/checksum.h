// MD5 checksums (RFC 1321) of files and readers, as 32 lower-case hex digits.
#pragma once

#include <filesystem>
#include <string>

#include "error.h"
#include "file.h"

namespace arcela_core::crypto::checksum {

/// The checksum of the file at `path`. Errors: "Checksum of '<path>' failed:
/// <system error>" when it cannot be opened; a read error as the system's.
Result<std::string> calculate_file_checksum(const std::filesystem::path& path);

/// The checksum of all bytes `reader` yields; a read error is returned as is.
Result<std::string> calculate_reader_checksum(Reader& reader);

}  // namespace arcela_core::crypto::checksum
