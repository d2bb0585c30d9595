/*
 * Builds a small source tree and runs the arcela program on it to make a deposit, then reads
 * values back from the results. make_test_deposit joins the steps against a test platform it
 * starts itself, while run_make takes the host and environment from the caller. session_key
 * combines json_text with a second run of the program.
 */
#include "deposit.h"

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "platform.h"

namespace fs = std::filesystem;

namespace testing_support {

fs::path write_source_tree(const fs::path& root) {
  fs::path proj = root / "proj";
  write_file(proj / "readme.txt", "Een depot.\n");
  write_file(proj / "src" / "main.c", "int main(void) { return 0; }\n");
  // The fixed seed gives the same 2621440 bytes, 2.5 MiB, on every run.
  std::mt19937 gen(7);
  std::string data(2621440, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  write_file(proj / "src" / "data.bin", data);
  fs::create_directories(proj / "empty");
  return proj;
}

RunResult make_test_deposit(const fs::path& root, const fs::path& made) {
  // The platform object must outlive the run below, which talks to it; it is destroyed on return.
  TestPlatform platform;
  if (!platform.running()) return RunResult{.exit_code = -1, .err = "the test platform did not start"};
  fs::path source = write_source_tree(root);
  fs::create_directories(made);
  return run_make(platform.base_url(), platform.client_env(), made, "42", source);
}

RunResult run_make(const std::string& host, const std::map<std::string, std::optional<std::string>>& env,
                   const fs::path& out, const std::string& number, const fs::path& source,
                   const std::vector<std::string>& more) {
  std::vector<std::string> args = {host, "--output-folder", out.string(), "make", number, source.string()};
  args.insert(args.end(), more.begin(), more.end());
  RunOptions options;
  options.env = env;
  return run_arcela(args, options);
}

std::string json_text(const fs::path& file, const std::string& key) {
  // With exceptions off, malformed text parses to a discarded value, which is no object. It gives
  // an empty string, as do a missing key and a value that is not a string.
  auto json = nlohmann::json::parse(read_file(file), nullptr, false);
  if (!json.is_object() || !json.contains(key) || !json[key].is_string()) return "";
  return json[key].get<std::string>();
}

std::string session_key(const fs::path& announcement, const fs::path& private_key) {
  auto r = run_arcela({"key", json_text(announcement, "KEY"), private_key.string()});
  const std::string prefix = "Ontsleutelde sessie key: ";
  std::string out = after_banner(r.out);
  if (r.exit_code != 0 || !out.starts_with(prefix)) {
    // Said here: the caller sees only an empty key.
    ADD_FAILURE() << "arcela key exited with " << r.exit_code << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
    return "";
  }
  // The prefix is 25 characters, so this takes characters 25 to 88 and drops what follows.
  return out.substr(prefix.size(), 64);
}

}  // namespace testing_support
