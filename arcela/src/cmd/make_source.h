// The source folder of a make and the outputs that land inside it: a make
// run in the folder it deposits must never replace one of that folder's own
// files, while an earlier deposit's outputs there are replaced, and left out
// of the archive, as a repeated run expects.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "stream/file_look.h"

namespace arcela::cmd::make {

/// The source folder as the walk and the file list both use it. A folder
/// named through a ".." component ("..", "/abs/sub/..", "../x/..") is
/// resolved once, to the folder it is: the archive's names begin with that
/// folder's name, and the list's folders must begin with it too. Any other
/// path, "." included, is used as given; so is one that cannot be resolved
/// (the walk reports it).
std::filesystem::path resolve_source(const std::filesystem::path& source);

/// What a deposit writes under one base name.
enum class Output { archive, object, list, announcement };

/// Whether the regular file at `path` is what make writes as `kind` for
/// `base_name`, told by its form, from a few bytes at its start and end:
/// the archive a ZIP of stored entries made on Unix with mode 0755 and no
/// comment; the object a header whose size fits the file's length exactly;
/// the list the header row "folder,file,size,hash"; the announcement one
/// that starts with BASE_NAME `base_name` and then CERTIFICAAT. A link, or
/// anything that cannot be read, is none.
bool is_deposit_output(const std::filesystem::path& path, Output kind, std::string_view base_name);

/// The four output paths of a make, in the order of Output.
struct OutputPaths {
  std::filesystem::path archive, object, list, announcement;
};

/// The outputs that already stand inside `source` (the walk would archive
/// them): those an earlier deposit wrote are the looks to leave out of the
/// archive; any other file there fails, named: "Uitvoerbestand '<path>'
/// zou een bestand van de bronmap vervangen: het is geen <archief |
/// depotobject | bestandenlijst | aanmeldbericht> van een eerder depot".
arcela_core::Result<std::vector<arcela_core::stream::FileLook>> outputs_in_source(const OutputPaths& outputs,
                                                                                  const std::filesystem::path& source,
                                                                                  std::string_view base_name);

}  // namespace arcela::cmd::make
