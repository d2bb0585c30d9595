// The one way the program creates a file. Outputs land in folders that other
// people may write to, so nothing that already sits at an output's name is
// opened: not a link planted there, not a hard link to someone else's file,
// not an older output that another process still holds open. And an output
// shows under its name only once it is complete: until then the name keeps
// what it held, whether the run fails, is interrupted or is killed.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "stream/file.h"

namespace arcela_core::stream {

/// The error of a failed write to, or commit of, the output `path`:
/// "Schrijven naar '<path>' mislukt: <cause>".
Error output_error(const std::filesystem::path& path, const Error& cause);

/// write_all for the output `path`: a failure names it (output_error).
Status write_output(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

/// A file being written, put under its final name by `commit`. Whatever held
/// the final name before is replaced, never written through.
///
/// Where the file system allows it the file has no name at all while it is
/// written (O_TMPFILE), so not even SIGKILL or a power cut leaves anything
/// behind. Elsewhere it is written under a temporary name in its folder,
/// ".<name>.<random>.tmp", locked by its writer: abandon_outputs removes it
/// when the run is interrupted, and the next run that writes the same name
/// removes one that a killed run left (no one holds its lock). Either way it
/// is readable by its owner alone (0600) until `commit` gives it its mode.
///
/// On Windows (output_file_windows.cc) the temporary name is marked to be
/// deleted when its handle closes, which the system does for a killed run
/// too, and is renamed by its handle at commit; a `mode` without access for
/// group and others gives an access list that grants the current user alone.
///
/// Dropped without `commit` (a step failed), the file goes: the final name
/// keeps what it held.
///
/// A device node at the final name itself (not behind a link) is written in
/// place: only root can make one, so it was put there on purpose, and
/// replacing "/dev/null" with a file would break the system. A folder at the
/// final name is refused at once.
class OutputFile {
 public:
  /// Creates the file being written; `mode` less the umask (read at commit)
  /// is the mode it gets at commit (0600 for a private key). The error is
  /// the system's.
  static Result<OutputFile> create(const std::filesystem::path& path, unsigned mode = 0666);
  /// The same, always under a temporary name: what `create` falls back to
  /// where the file system has no unnamed files.
  static Result<OutputFile> create_named(const std::filesystem::path& path, unsigned mode = 0666);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  /// Open for reading and writing, so that what was written can be read back.
  int fd() const { return fd_.get(); }
  /// The final name, as the caller gave it.
  const std::filesystem::path& path() const { return path_; }

  /// Writes all of `bytes`; a failure names the output.
  Status write(std::span<const std::uint8_t> bytes);

  /// Flushes the file's bytes to disk, without putting it in place.
  Status sync();

  /// Gives the file its mode and puts it under its final name. With
  /// `durable`, its bytes and then the folder are flushed to disk too. After
  /// abandon_outputs nothing is put in place any more. Errors name the output.
  /// (commit_together of this file alone.)
  Status commit(bool durable = false);

  /// Drops the file; the final name keeps what it held.
  void discard();
  /// A hold on the regular file now at the final name, which `commit`
  /// replaces: a path handle (O_PATH), through which nothing is read or
  /// written. Replacing a large file frees its bytes, which takes a while;
  /// held, they are freed when the hold is let go (let_go), off the commit.
  /// None when no regular file is there, and on Windows, where a hold would
  /// keep the name from being replaced.
  UniqueFd hold_replaced() const;

 private:
  friend Status commit_together(std::span<OutputFile* const> outputs, bool durable);
  enum class Kind { unnamed, named, device };
  OutputFile(UniqueFd folder, UniqueFd fd, std::string name, std::string temp_name, std::filesystem::path path,
             unsigned mode, Kind kind);
  // The steps of a commit, each platform its own. ready: the file gets its
  // mode and a name of its own, and the final name is known to be
  // replaceable as far as the system tells before trying. place: what the
  // final name holds is kept aside, and the file put there. put_back undoes
  // place, exactly. settle: what was kept aside goes; the commit is done
  // (with `durable`, the folder flushed).
  Status ready(bool durable);
  Status place();
  void put_back();
  Status settle(bool durable);

  UniqueFd folder_;
  UniqueFd fd_;
  std::string name_;
  std::string temp_name_;  // the named file's, or an unnamed file's once linked at commit
  std::filesystem::path path_;
  unsigned mode_ = 0666;
  Kind kind_ = Kind::unnamed;
  std::uint64_t pending_ = 0;  // its entry among the outputs in flight; 0 once committed or dropped
  // During a commit: the name in the folder that keeps what the final name
  // held, and whether that is a second link to it or the file moved there.
  std::string aside_;
  bool aside_linked_ = false;
  // On Windows, what the final name held, opened with delete access from
  // ready on, so that no program can open it without sharing deletion.
  UniqueFd replaced_;
};

/// Puts `outputs` in place as one: either every one of them shows under its
/// name, or none does and every name holds what it held before. First each
/// is readied (its mode, a name of its own), and every final name is found
/// to be replaceable as far as the system tells before anything moves (on
/// Windows a file that another program holds open without sharing deletion
/// cannot be replaced: that shows here). Then they are put in place in
/// order, what each name held kept aside; when one cannot be put in place,
/// those before it are put back, and the old files at their names again.
/// Only when all are in place do the old files go. An interruption waits for
/// the whole (abandon_outputs). On failure every output of the group is
/// dropped; the error names the output that failed.
Status commit_together(std::span<OutputFile* const> outputs, bool durable = false);

/// Lets go of the holds of hold_replaced, each on a thread of its own, so
/// that the files they kept are freed side by side; returns when all are.
void let_go(std::vector<UniqueFd> holds);

/// For a run that is being stopped: removes the temporary name of every
/// output in flight, and lets no output be put in place from now on. A
/// commit under way, or commit_together, is waited for. Returns the final
/// names of the outputs that were abandoned, in the order they were created.
std::vector<std::filesystem::path> abandon_outputs();

/// A buffered writer into an output file; errors name the output. `flush`
/// must be called before the file is committed.
class FileWriter {
 public:
  explicit FileWriter(OutputFile& file, std::size_t buffer_size = 8192);
  Status write(std::string_view text);
  Status flush();

 private:
  OutputFile& file_;
  std::size_t capacity_;
  std::string buffer_;
};

}  // namespace arcela_core::stream
