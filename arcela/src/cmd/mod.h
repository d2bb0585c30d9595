// The spine of the program: the global arguments, the subcommand union, the
// run banner and the dispatcher that turns a handler's value into the one
// result text of a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cmd/cert.h"
#include "cmd/decrypt.h"
#include "cmd/diff.h"
#include "cmd/fingerprint.h"
#include "cmd/from_announcement.h"
#include "cmd/key.h"
#include "cmd/make.h"
#include "cmd/send.h"
#include "error.h"

namespace arcela::cmd {

using arcela_core::Result;

struct CertArgs {};
struct GuiArgs {};

struct Arguments;

/// One subcommand with its options, in the order of registration.
struct Command {
  std::variant<make::MakeArgs, send::SendArgs, key::KeyArgs, decrypt::DecryptArgs,
               from_announcement::FromAnnouncementArgs, CertArgs, fingerprint::FingerprintArgs,
               diff::DiffArgs, GuiArgs>
      value;

  /// Runs the handler of this subcommand and returns the result text.
  Result<std::string> run(const Arguments& args) const;
};

struct Verbosity {
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
  /// 3 + verbose - quiet: 0 or less off, 1 error, 2 warn, 3 info, 4 debug, 5+ trace.
  std::int16_t level() const { return static_cast<std::int16_t>(3 + verbose - quiet); }
};

struct Arguments {
  std::optional<Command> command;
  std::string host;
  std::filesystem::path output_folder{"."};
  std::filesystem::path input_folder{"."};
  Verbosity verbosity;

  /// Prints the run banner, then runs the command (the window when none was
  /// given) and returns its result text.
  Result<std::string> run() const;

  /// host + "api/v1/" + the segments joined with "/"; nothing is added or removed.
  std::string get_url(const std::vector<std::string>& segments) const;
  /// The name of `folder`. Errors: "Directory does not exist: ", "Path must
  /// be a directory: ", "Unable to derive base name from folder: ",
  /// "Directory name is empty: ", each followed by the folder.
  static Result<std::string> get_basename(const std::filesystem::path& folder);
  std::filesystem::path get_input_file(const std::filesystem::path& name) const;
  std::filesystem::path get_output_file(const std::filesystem::path& name) const;
};

/// Remembers the process's own arguments for the "Commando: " banner line.
void set_process_arguments(std::vector<std::string> argv);

/// The six banner lines, each ending in a line feed.
std::string banner(const Arguments& args);

/// The last component of `path` as a plain name: trailing
/// separators and "." components are ignored; nothing for "..", a root or ".".
std::optional<std::string> last_name(const std::filesystem::path& path);

}  // namespace arcela::cmd
