// verify: check a deposit against its announcement and file list in one
// pass, without writing anything decrypted: the two checksums, the session
// key, every chunk of the depot object, every entry of the archive inside
// it, and the archive's files against the file list as diff compares them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cmd/row.h"
#include "tree/compare.h"
#include "base/error.h"

namespace arcela::announcement {
struct Announcement;
}

namespace arcela::cmd::verify {

namespace compare = arcela_core::tree::compare;

struct Check {
  enum class State { passed, failed, skipped };
  std::string name;
  State state = State::skipped;
  std::string detail;  ///< why it failed; what it found when it passed
};

struct VerifyReport {
  std::vector<Check> checks;  ///< in the order they are reported
  std::optional<compare::Comparison> comparison;  ///< file list (old) against archive (new)
  /// Archive names a notary on Windows would lose or merge, each with why
  /// (at most a thousand), and how many more there are.
  std::vector<std::string> windows_names;
  std::size_t windows_names_unnamed = 0;

  /// The first check that did not pass, or null when all passed.
  const Check* first_failure() const;
  /// One line per check, a warning line for names Windows would lose, the
  /// comparison in diff's text form, then one line per file that differs
  /// ("Gewijzigd: ", "Niet in het archief: ", "Niet in de bestandenlijst: ",
  /// "Verplaatst: OLD -> NEW"), at most a thousand of each kind.
  std::string text() const;
  /// The one line that judges the deposit: that it is verified, or the
  /// first check that did not pass and why.
  std::string verdict() const;
  /// The checks, the comparison as diff's full JSON gives it with the count
  /// of unmodified files, the Windows names and whether everything passed.
  nlohmann::json to_json() const;
};

/// The private key file a check of `announcement` uses: `key_file` in the
/// input folder, or "private-" + CERTIFICAAT + ".key" there when none is
/// given (the announcement's names are checked by run); and where its name
/// came from, for its errors (announcement::key_origin).
struct KeyPlace {
  std::filesystem::path path;
  std::string origin;
};
KeyPlace key_place(const Arguments& args, const announcement::Announcement& announcement,
                   const std::optional<std::string>& key_file);

struct VerifyArgs {
  std::string announcement_file;
  std::optional<std::string> key_file;
  bool json = false;
  /// When set, told the bytes of the depot object read so far and its
  /// size as it is read, on the thread that reads it (the window's counter).
  std::function<void(std::uint64_t read, std::uint64_t size)> on_read;

  static const Row<VerifyArgs> row;

  /// Reads the announcement from the input folder and checks the deposit
  /// it names. A check that fails does not end the run: the report holds
  /// every check, those that could not run as skipped. Errors only for an
  /// announcement that cannot be read or names files outside the folder,
  /// and "out of memory" when memory runs out on any of its threads.
  /// The object is read once, its checksum taken on the way. With
  /// `threads` above 1 (the command passes Arguments::threads) it is decrypted
  /// on a thread of its own while this one reads the archive in it.
  arcela_core::Result<VerifyReport> run(const Arguments& args, unsigned threads = 2) const;

 private:
  /// run() without its guard against memory that runs out.
  arcela_core::Result<VerifyReport> run_checks(const Arguments& args, unsigned threads) const;
};

}  // namespace arcela::cmd::verify
