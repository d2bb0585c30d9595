// The one report line that lists the names a notary on another system would
// lose or merge with another: verify's of the archive, make's of the folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace arcela::cmd {

/// "Waarschuwing: op Windows gaan deze namen verloren of botsen: " and
/// `names` ("name (why)", each escaped as a text from outside) joined with
/// ", ", then " en nog N meer" for `unnamed` more, and a line feed; empty
/// when there are none.
std::string name_warning_line(const std::vector<std::string>& names, std::size_t unnamed);

}  // namespace arcela::cmd
