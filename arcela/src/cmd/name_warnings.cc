/*
 * Joins the caller's names into one warning line, escaping each name on the way.
 */
#include "cmd/name_warnings.h"

#include <fmt/format.h>

#include "base/progress.h"

namespace arcela::cmd {

std::string name_warning_line(const std::vector<std::string>& names, std::size_t unnamed) {
  // An empty list gives no line, even when `unnamed` is above zero.
  if (names.empty()) return {};
  std::string out = "Waarschuwing: op Windows gaan deze namen verloren of botsen: ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + arcela_core::progress::outside(names[i]);
  if (unnamed) out += fmt::format(" en nog {} meer", unnamed);
  out += '\n';
  return out;
}

}  // namespace arcela::cmd
