#include "interrupt.h"

#include <cstdlib>

#include <fmt/format.h>

#include "stream/output_file.h"
#include "base/progress.h"
#include "base/text.h"
#include "system/path.h"

namespace arcela {

void stop_run(const char* signal_name, int exit_code, const std::string& command) {
  std::string line = fmt::format("Onderbroken door {}: {} afgebroken", signal_name, command);
  const char* separator = "; niet geschreven: ";
  for (const auto& path : arcela_core::stream::abandon_outputs()) {
    // A name from an announcement may hold a line feed: escaped, as in every line.
    line += fmt::format("{}'{}'", separator, arcela_core::progress::outside(arcela_core::system::path_text(path)));
    separator = ", ";
  }
  line = arcela_core::escape_controls(line) + "\n";
  // A counter's open line ends first, and no counter goes on after it.
  arcela_core::progress::end_lines_for_exit();
  write_to_standard_error(line);
  // At once: the other threads may be in the middle of anything.
  std::_Exit(exit_code);
}

}  // namespace arcela
