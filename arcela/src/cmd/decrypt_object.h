// Decrypting a depot object file into its archive, shared by the decrypt and
// from-announcement commands.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cmd/arguments.h"
#include "stream/file.h"

namespace arcela::cmd {

/// Decrypts input folder / filename with the hexadecimal session key into
/// output folder / stem + ".zip" and returns that path. Refuses an output
/// that is the depot object itself before anything is created.
Result<std::filesystem::path> decrypt_object(const Arguments& args, const std::string& filename,
                                             const std::string& session_key);

/// The same for a depot object that the caller already opened as
/// input folder / filename, not yet read, and checks as it is decrypted: it
/// is read from its start through `bytes` (a reader of `object` that takes
/// its checksum on the way), so it is the very file the caller looks at, and
/// bytes after its last chunk, which the check covers but the decryption
/// would not, are refused. `before_commit` (the check's verdict) is called
/// once every chunk opened; its error leaves no output.
Result<std::filesystem::path> decrypt_object(const Arguments& args, const std::string& filename,
                                             const std::string& session_key, arcela_core::stream::FileReader& object,
                                             arcela_core::stream::Reader& bytes,
                                             const std::function<arcela_core::Status()>& before_commit);

/// The last component of `name` without its extension (a leading dot does
/// not start one); nothing when there is no last name component.
std::optional<std::string> file_stem(std::string_view name);

}  // namespace arcela::cmd
