#include "cmd/command.h"

#include <fmt/format.h>

namespace arcela::cmd {

Result<std::string> Command::run(const Arguments& args) const {
  return std::visit([&]<class A>(const A& command) { return A::row.run(command, args); }, value);
}

Result<std::string> Arguments::run() const {
  fmt::print("{}", banner(*this));
  Command chosen = command ? *command : Command{gui::GuiArgs{}};
  return chosen.run(*this);
}

}  // namespace arcela::cmd
