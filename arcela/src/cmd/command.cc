#include "cmd/command.h"

#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "base/progress.h"

namespace arcela::cmd {

// Every handler runs below this point. Memory that runs out (std::bad_alloc
// from any container, std::length_error from a size beyond what a string or
// vector can hold) ends the command with an error, like any other failure.
Result<Reply> Command::run(const Arguments& args) const {
  try {
    return std::visit(
        [&]<class A>(const A& command) -> Result<Reply> {
          if (A::row.reply) return A::row.reply(command, args);
          std::string text = TRY(A::row.run(command, args));
          return Reply{std::move(text)};
        },
        value);
  } catch (const std::bad_alloc&) {
    return arcela_core::fail("out of memory");
  } catch (const std::length_error&) {
    return arcela_core::fail("out of memory");
  }
}

const char* Command::name() const {
  return std::visit([]<class A>(const A&) { return A::row.name; }, value);
}

Result<Reply> Arguments::reply() const {
  // A run whose standard output carries JSON (a command with its -j set)
  // prints everything else, the banner included, to standard error.
  auto json = []<class A>(const A& chosen) {
    if constexpr (requires { chosen.json; })
      return bool(chosen.json);
    else
      return false;
  };
  arcela_core::progress::send_lines_to_error(command && std::visit(json, command->value));
  (void)arcela_core::progress::write(arcela_core::progress::lines(), banner(*this));
  Command chosen = command ? *command : Command{gui::GuiArgs{}};
  return chosen.run(*this);
}

Result<std::string> Arguments::run() const {
  Reply answer = TRY(reply());
  return std::move(answer.text);
}

}  // namespace arcela::cmd
