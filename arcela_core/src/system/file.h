// The file calls the core makes, in one interface with a side per platform
// (file_posix.cc, file_windows.cc). Files are held by the C runtime's
// descriptors: on Windows one wraps a handle, opened in binary mode so that
// no byte is translated. Errors are errno values, the same on every side, so
// that a message reads the same wherever the program runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace arcela_core::system {

template <class T>
using Outcome = std::expected<T, int>;  // the errno value of a failure

enum class Kind { file, folder, link, device, other };

/// A file as the system knows it, whatever name or spelling leads to it:
/// device and inode, or volume serial and file index.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  ///< or the file index
  /// From a POSIX stat record.
  template <class Stat>
  static FileId of(const Stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  bool operator==(const FileId&) const = default;
};

/// What one look at a file shows.
struct Look {
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  ///< since 1970, in nanoseconds
  FileId id;
};

/// Whether two looks at one file show the same size and modification time:
/// a file that was read between them was not written to meanwhile.
inline bool same_size_and_time(const Look& before, const Look& after) {
  return before.size == after.size && before.modified_ns == after.modified_ns;
}

/// A file opened for reading and what it was when opened.
struct Opened {
  int fd = -1;
  Look look;
};

/// Opens `path` for reading without waiting (a FIFO put in a file's place
/// does not stall the open) and looks at what was opened. Only a regular
/// file is to be read; the caller refuses the rest and closes the
/// descriptor. Without `identify` the look's FileId may be left empty,
/// where telling which file costs more than the rest (Windows asks the
/// volume for its serial number every time): for a look held only against
/// another through the same descriptor.
Outcome<Opened> open_for_reading(const std::filesystem::path& path, bool identify = true);
/// Looks at an open file; `identify` as for open_for_reading.
Outcome<Look> look(int fd, bool identify = true);
/// Looks at `path`, through a link at its end or at the link itself.
Outcome<Look> look_at(const std::filesystem::path& path, bool follow_links = true);
/// Whether the user may open the file at `path` for reading, asked without
/// opening it where the system can tell.
Outcome<void> may_read(const std::filesystem::path& path);
/// A file that a look opened for reading, kept for the read that follows,
/// so that the file is opened once (Windows, where the read check is an
/// open). It is held below the C runtime's descriptors, whose table is small
/// on Windows, and at most kMaxHeld are held in the process at once: beyond
/// that a look closes what it opened, as without one. Elsewhere none is held.
class HeldFile {
 public:
  static constexpr std::size_t kMaxHeld = 8192;

  HeldFile() = default;
  HeldFile(HeldFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }

  bool held() const { return handle_ != kNone; }
  /// The held file as a descriptor, for the caller to close, and nothing
  /// held any more. ENOENT when the file lost its name since the look (it
  /// was removed or replaced): the caller opens the path again, as if
  /// nothing had been held, and meets what is there now.
  Outcome<int> take();

  /// Keeps `handle`, if fewer than kMaxHeld are held; else closes it.
  static HeldFile keep(std::intptr_t handle);

 private:
  static constexpr std::intptr_t kNone = -1;
  void release();
  std::intptr_t handle_ = kNone;
};

/// Looks at `path`, following a link, if the user may open it for reading;
/// the error of that check (EACCES) otherwise. Where the check is an open
/// (Windows), the look comes through the same open, and with `keep` the
/// open file is kept there when the bound allows (HeldFile).
/// `identify` as for open_for_reading.
Outcome<Look> look_if_readable(const std::filesystem::path& path, bool identify = true, HeldFile* keep = nullptr);

/// Up to out.size() bytes; 0 at the end.
Outcome<std::size_t> read(int fd, std::span<std::uint8_t> out);
/// Up to out.size() bytes from `offset`; the descriptor's own offset stays.
Outcome<std::size_t> read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
/// Tells the system that `fd` will be read from start to end, so that it
/// reads ahead; only a hint.
void advise_sequential(int fd);
/// Writes some of `bytes`; how many.
Outcome<std::size_t> write(int fd, std::span<const std::uint8_t> bytes);
/// A second descriptor of the same open file (sharing its offset).
Outcome<int> duplicate(int fd);
/// Back to the file's first byte.
Outcome<void> rewind(int fd);
/// The file's bytes to disk.
Outcome<void> sync(int fd);
/// Closes `fd`; an interrupted close counts as done.
Outcome<void> close(int fd);

/// What a folder's listing tells of a name without a look at it: its kind,
/// where the file system says (a link as a link).
struct Listed {
  bool known = false;
  Kind kind = Kind::other;
};

/// The names in `folder` other than "." and "..", in the order the file
/// system lists them (as UTF-8 text); with `listed`, what the listing tells
/// of each, in the same order.
Outcome<std::vector<std::string>> list_folder(const std::filesystem::path& folder,
                                              std::vector<Listed>* listed = nullptr);

}  // namespace arcela_core::system
