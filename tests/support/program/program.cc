#include "program.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

std::string arcela_binary() { return build_dir() / "arcela" / "arcela"; }
std::string test_platform_binary() { return build_dir() / "tests" / "platform" / "arcela_test_platform"; }

RunResult run_arcela(const std::vector<std::string>& args, const RunOptions& options) {
  RunOptions o = options;
  o.env.try_emplace("ARCELA_HOST", std::nullopt);
  o.env.try_emplace("ARCELA_KEY", std::nullopt);
  return run_program(arcela_binary(), args, o);
}

RunResult run_arcela_unprivileged(const fs::path& dir, const std::vector<std::string>& args) {
  if (::geteuid() != 0) return run_arcela(args);
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", arcela_binary()};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("setpriv", all, {.env = {{"ARCELA_HOST", std::nullopt}}});
}

std::string after_banner(const std::string& out) {
  std::size_t pos = 0;
  for (int line = 0; line < 6; ++line) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no banner in:\n" << out;
      return out;
    }
    pos = end + 1;
  }
  return out.substr(pos);
}

}  // namespace testing_support
