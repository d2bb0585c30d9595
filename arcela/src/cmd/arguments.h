// The global arguments every command receives: the platform address, the two
// folders, the verbosity, and the path and URL helpers built on them; also
// the run banner. Commands include this header and no other command's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace arcela::cmd {

using arcela_core::Result;

/// The subcommand union (cmd/command.h). Arguments holds it behind a
/// pointer, so that this header, which every command includes, needs none of
/// the commands' own types.
struct Command;

/// How often -v and -q were given.
struct Verbosity {
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
};

/// What a run ends with: the text printed last, and the exit code of a run
/// that did not fail: 0, or 1 for a result that answers no (diff
/// --exit-code of two sides that differ).
struct Reply {
  std::string text;
  int exit_code = 0;
};

struct Arguments {
  /// The subcommand that was given; empty when none was given.
  std::shared_ptr<const Command> command;
  std::string host;
  /// Where `host` came from, for its errors: "HOST" (the command line or
  /// the default) or "ARCELA_HOST".
  std::string host_origin = "HOST";
  std::filesystem::path output_folder{u8"."};
  std::filesystem::path input_folder{u8"."};
  Verbosity verbosity;
  /// How many threads the heavy steps use (thread_setting()).
  unsigned threads = 2;

  /// Prints the run banner, then runs the command (the window when none was
  /// given) and returns its reply. Defined beside the dispatcher.
  Result<Reply> reply() const;
  /// The same, for a caller that wants the result text alone.
  Result<std::string> run() const;

  /// host + "api/v1/" + the segments joined with "/". A host that is only a
  /// scheme and an authority ("https://h:44721") gets its "/" first; any
  /// other host is used verbatim, nothing added or removed.
  std::string get_url(const std::vector<std::string>& segments) const;
  /// check_host of `host`, by `host_origin`: for the commands that call the
  /// platform, before any of their work.
  arcela_core::Status check_host() const;
  /// The name of `folder`. Errors: "Directory does not exist: ", "Path must
  /// be a directory: ", "Unable to derive base name from folder: ",
  /// "Directory name is empty: ", each followed by the folder.
  static Result<std::string> get_basename(const std::filesystem::path& folder);
  /// The file `name` (UTF-8 text, a name or a path) in the input or the
  /// output folder; an absolute `name` stands for itself.
  std::filesystem::path get_input_file(std::string_view name) const;
  std::filesystem::path get_output_file(std::string_view name) const;
  /// Refuses, before any work, an output file's name that stands for a
  /// device on this system (system::is_device_name: "aux.zip" on Windows):
  /// "Uitvoerbestand '<path>': de naam van een apparaat van Windows (zoals
  /// AUX, CON, NUL, PRN, COM1 of LPT1), geen bestand"; or that holds a
  /// character the system allows in no name (system::forbidden_character):
  /// "Uitvoerbestand '<path>': Windows staat het teken '<c>' niet toe in een naam".
  arcela_core::Status check_output_name(std::string_view name) const;
};

/// Whether `host` can be the platform's base URL: no white space around it,
/// "https://" or (to this machine alone) "http://", then a host name.
/// Errors begin with "<origin> '<host>': ": "spaties of regeleinden om de
/// URL heen horen er niet bij; bedoeld is wellicht '<trimmed>'", "dit is
/// geen URL (zoals 'https://platform.merovia.nl/')", "alleen https:// wordt
/// ondersteund (en http:// naar deze machine), niet '<scheme>://'", and
/// plain http elsewhere: "Refusing plain http:// for host '<name>': ...".
arcela_core::Status check_host(std::string_view host, std::string_view origin);

/// Whether a command can write its output `file` (not yet written), checked
/// before its work starts: a file is created there unseen and dropped at
/// once, as the command will create it. Errors: "Map '<folder>': <system
/// error>" for a folder that is missing, no folder or not writable;
/// "Uitvoerbestand '<file>': <system error>" for a folder at the name.
arcela_core::Status check_output_folder(const std::filesystem::path& file);

/// Past this many threads no command got faster on a machine of 15 cores
/// (fingerprint gained up to 12, decrypting up to 4, which caps itself):
/// the default stops there.
inline constexpr unsigned kMaxDefaultThreads = 12;

/// How many threads the heavy steps use: the cores the process may run on
/// (at most kMaxDefaultThreads); ARCELA_THREADS (1 to 64) sets another
/// number, so that a run on one thread can be compared with a run on
/// several. The environment is read on the first call only.
unsigned thread_setting();
/// thread_setting's rule, for the ARCELA_THREADS text `setting` (null when
/// unset) and `cores` usable: a setting that is not a number from 1 to 64
/// counts as unset.
unsigned threads_for(const char* setting, unsigned cores);

/// Remembers the process's own arguments for the "Commando: " banner line.
void set_process_arguments(std::vector<std::string> argv);

/// The six banner lines, each ending in a line feed.
std::string banner(const Arguments& args);

/// The last component of `path` as a plain name: trailing
/// separators and "." components are ignored; nothing for "..", a root or ".".
std::optional<std::string> last_name(const std::filesystem::path& path);

}  // namespace arcela::cmd
