// Auditing a deposit without writing anything decrypted: the depot object
// read once (its checksum taken on the way, its chunks decrypted, the archive
// in it read entry by entry with each file's checksum) and the file list
// read with its checksum. What it finds is gathered, not judged: the caller
// (verify) says what passed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "stream/file.h"
#include "tree/compare.h"

namespace arcela_core::deposit {

/// The names an audit lists at most for one kind of finding; the rest
/// are counted, so that a hostile archive cannot make a report huge.
inline constexpr std::size_t kMaxNamed = 1000;

/// What decrypting and reading the archive gave: its files, the names
/// Windows would lose, or which of the two failed and why.
struct OpenedArchive {
  std::optional<tree::compare::Side> files;
  std::vector<std::string> files_shared;  ///< the folder components all its files share
  std::vector<std::string> warnings;      ///< "name (why)", at most kMaxNamed
  std::size_t warnings_unnamed = 0;
  std::optional<std::string> decryption_error;
  std::optional<std::string> archive_error;
  bool out_of_memory = false;
};

/// Everything read and computed from a deposit.
struct Audit {
  Result<stream::FileReader> object = fail("");
  /// Set once the object could be opened.
  std::optional<Result<std::string>> object_checksum;
  Result<std::string> list_checksum = fail("");
  Result<tree::compare::Side> list = fail("");
  std::vector<std::string> list_shared;  ///< the folder components all rows share
  Status session_key;
  OpenedArchive opened;
};

/// Gets the session key; called once, after the file list was read.
using SessionKey = std::function<Result<SecretBytes>()>;
/// Told the bytes of the depot object read so far and its size, on the
/// thread that reads it.
using ReadCounter = std::function<void(std::uint64_t read, std::uint64_t size)>;

/// Reads the file list at `list` and its checksum through one descriptor,
/// gets the session key and reads the depot object at `object` once: its
/// checksum, and with a key its chunks (strict rules) and the archive in
/// them (strict mode). A list that names more than the object could hold
/// fails at the row that shows it ("de bestandenlijst beschrijft bij rij
/// {} ({quoted path}) al meer dan een depotobject van {} bytes kan
/// bevatten"). With
/// `threads` above 1 the object is decrypted on a thread of its own while
/// this one reads the archive. Without `on_read` the decryption's counter
/// ("\r{k} of {T}MB", a line feed at the end) is printed; with it, nothing.
/// Nothing fails as a whole: each part keeps its own result.
Audit audit(const std::filesystem::path& object, const std::filesystem::path& list, const SessionKey& session_key,
            unsigned threads, const ReadCounter& on_read);

}  // namespace arcela_core::deposit
