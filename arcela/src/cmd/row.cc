#include "cmd/row.h"

#include <CLI/CLI.hpp>

#include "system/path.h"

namespace arcela::cmd {

Options& Options::required(const char* name, std::string& into, const char* help) {
  app_.add_option(name, into, help)->required();
  return *this;
}

// Paths are read as text: the parser shows them as TEXT like every value.
// The text is UTF-8, which a path on Windows holds as UTF-16.
Options& Options::required(const char* name, std::filesystem::path& into, const char* help) {
  app_.add_option_function<std::string>(name, [&into](const std::string& text) { into = arcela_core::system::native_path(text); }, help)->required();
  return *this;
}

Options& Options::required(const char* name, std::filesystem::path& into, const char* help, const char* env) {
  app_.add_option_function<std::string>(name, [&into](const std::string& text) { into = arcela_core::system::native_path(text); }, help)
      ->envname(env)
      ->required();
  return *this;
}

Options& Options::optional(const char* name, std::optional<std::string>& into, const char* help) {
  app_.add_option(name, into, help);
  return *this;
}

Options& Options::flag(const char* names, bool& into, const char* help) {
  app_.add_flag(names, into, help);
  return *this;
}

Options& Options::option(const char* names, std::string& into, const char* value_name, const char* help) {
  app_.add_option(names, into, help)->type_name(value_name);
  return *this;
}

}  // namespace arcela::cmd
