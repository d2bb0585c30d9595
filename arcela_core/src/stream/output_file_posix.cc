#include "stream/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "stream/output_registry.h"

namespace arcela_core::stream {

using namespace output_registry;

namespace {

// Long enough that guessing the name is hopeless, short enough that a final
// name of NAME_MAX bytes still leaves room when cut to kNameKept.
constexpr std::size_t kRandomChars = 12;
constexpr std::size_t kNameKept = 200;
constexpr int kAttempts = 16;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// A named temporary is made with no permissions and given 0600 once its
// writer holds its lock: one still at 0 may be in that instant, so it is
// left alone unless it is this old.
constexpr std::time_t kUnlockedAge = 3600;

std::string temporary_prefix(const std::string& name) { return "." + name.substr(0, kNameKept) + "."; }

Result<std::string> temporary_name(const std::string& name) {
  unsigned char random[kRandomChars];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return fail_errno();
  std::string temp = temporary_prefix(name);
  for (unsigned char byte : random) temp += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return temp + ".tmp";
}

bool is_temporary_of(std::string_view entry, const std::string& prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() != prefix.size() + kRandomChars + kSuffix.size() || !entry.starts_with(prefix) ||
      !entry.ends_with(kSuffix))
    return false;
  std::string_view random = entry.substr(prefix.size(), kRandomChars);
  return random.find_first_not_of(std::string_view(kAlphabet, sizeof kAlphabet - 1)) == std::string_view::npos;
}

// A temporary of `name` that no writer holds (it was killed) is removed;
// one that is locked is some other run's, still writing.
void remove_stale_temporaries(int folder, const std::string& name) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return;
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing.release()));
  if (!dir) return;
  const std::string prefix = temporary_prefix(name);
  while (dirent* entry = ::readdir(dir.get())) {
    if (!is_temporary_of(entry->d_name, prefix)) continue;
    UniqueFd candidate(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st, still;
    if (candidate.get() < 0 || ::fstat(candidate.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    if ((st.st_mode & 0777) == 0 && std::time(nullptr) - st.st_mtime < kUnlockedAge) continue;
    if (::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::fstatat(folder, entry->d_name, &still, AT_SYMLINK_NOFOLLOW) == 0 && system::FileId::of(still) == system::FileId::of(st))
      ::unlinkat(folder, entry->d_name, 0);
  }
}

// Opens the device node `name` for writing when that is what sits there; no
// descriptor when something else does (it may have been swapped meanwhile).
// Non-blocking while opened, so that a FIFO swapped in cannot stall it.
Result<UniqueFd> open_device(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail_errno();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return UniqueFd();
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return fail_errno();
  return fd;
}

// The name through which an unnamed file can be linked into a folder.
std::string proc_link(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

// The file system may not have unnamed files, and /proc may be missing, in
// which case one could never be linked at commit.
UniqueFd open_unnamed(int folder) {
  UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fd;
  struct stat by_fd, by_link;
  if (::fstat(fd.get(), &by_fd) != 0 || ::stat(proc_link(fd.get()).c_str(), &by_link) != 0 ||
      system::FileId::of(by_fd) != system::FileId::of(by_link))
    return UniqueFd();
  return fd;
}

// The umask now. Linux shows it in /proc; elsewhere it can only be read by
// setting it, briefly.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

void output_registry::remove_temporary(const Pending& entry) {
  if (!entry.temp_name.empty()) ::unlinkat(entry.folder, entry.temp_name.c_str(), 0);
}

OutputFile::OutputFile(UniqueFd folder, UniqueFd fd, std::string name, std::string temp_name,
                       std::filesystem::path path, unsigned mode, Kind kind)
    : folder_(std::move(folder)),
      fd_(std::move(fd)),
      name_(std::move(name)),
      temp_name_(std::move(temp_name)),
      path_(std::move(path)),
      mode_(mode),
      kind_(kind) {
  if (kind_ != Kind::device) pending_ = add_pending({folder_.get(), temp_name_, path_});
}

namespace {

struct Place {
  UniqueFd folder;
  std::string name;
};

// The folder of `path`, and the name in it; a folder at that name, or a
// device that is written in place, ends it early.
Result<Place> place_of(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return fail(Error::from_errno(EISDIR));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  // O_PATH: the folder needs search and write permission only, as before.
  UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail_errno();
  return Place{std::move(folder), std::move(name)};
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, unsigned mode) {
  Place place = TRY(place_of(path));
  if (struct stat st; ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      UniqueFd device = TRY(open_device(place.folder.get(), place.name));
      if (device.get() >= 0)
        return OutputFile(std::move(place.folder), std::move(device), std::move(place.name), "", path, mode,
                          Kind::device);
    }
  }
  remove_stale_temporaries(place.folder.get(), place.name);
  UniqueFd unnamed = open_unnamed(place.folder.get());
  if (unnamed.get() < 0) return create_named(path, mode);
  // Locked for the moment at commit when it has a temporary name.
  ::flock(unnamed.get(), LOCK_EX);
  return OutputFile(std::move(place.folder), std::move(unnamed), std::move(place.name), "", path, mode,
                    Kind::unnamed);
}

Result<OutputFile> OutputFile::create_named(const std::filesystem::path& path, unsigned mode) {
  Place place = TRY(place_of(path));
  if (struct stat st; ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISDIR(st.st_mode))
    return fail(Error::from_errno(EISDIR));
  remove_stale_temporaries(place.folder.get(), place.name);
  for (int attempt = 0;; ++attempt) {
    std::string temp = TRY(temporary_name(place.name));
    UniqueFd fd(::openat(place.folder.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0));
    if (fd.get() >= 0) {
      // Locked first, then readable by its owner: a file with permissions
      // and no lock is one whose writer is gone.
      ::flock(fd.get(), LOCK_EX);
      if (::fchmod(fd.get(), 0600) != 0) {
        int code = errno;
        ::unlinkat(place.folder.get(), temp.c_str(), 0);
        return fail(Error::from_errno(code));
      }
      return OutputFile(std::move(place.folder), std::move(fd), std::move(place.name), std::move(temp), path, mode,
                        Kind::named);
    }
    if (errno != EEXIST || attempt + 1 == kAttempts) return fail_errno();
  }
}

Status OutputFile::sync() {
  if (kind_ != Kind::device && ::fsync(fd_.get()) != 0) return fail(output_error(path_, Error::from_errno(errno)));
  return {};
}

Status OutputFile::ready(bool durable) {
  if (durable && ::fsync(fd_.get()) != 0) return fail_errno();
  if (kind_ == Kind::unnamed) {
    // An unnamed file can only be linked under a new name, so it gets a
    // temporary one for the moment before the rename.
    for (int attempt = 0;; ++attempt) {
      std::string temp = TRY(temporary_name(name_));
      if (::linkat(AT_FDCWD, proc_link(fd_.get()).c_str(), folder_.get(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_name_ = std::move(temp);
        break;
      }
      if (errno != EEXIST || attempt + 1 == kAttempts) return fail_errno();
    }
  }
  // The mode once the file has a name: unnamed, it is never more than its
  // owner's.
  if (::fchmod(fd_.get(), mode_ & ~current_umask() & 07777) != 0) return fail_errno();
  // Closed before the rename, so that a late write error keeps the file out
  // of place; the lock stays with a copy until the commit is done.
  UniqueFd lock_holder(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  TRY(fd_.close());
  fd_ = std::move(lock_holder);
  return {};
}

// What the final name holds is kept under a temporary name: a second link
// where the file system has them, so that the name never stands empty, or
// else the file itself moved there. A folder there (swapped in since the
// file was created) is not moved.
Status OutputFile::place() {
  struct stat st;
  if (::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
    for (int attempt = 0;; ++attempt) {
      std::string aside = TRY(temporary_name(name_));
      if (::linkat(folder_.get(), name_.c_str(), folder_.get(), aside.c_str(), 0) == 0) {
        aside_ = std::move(aside);
        aside_linked_ = true;
        break;
      }
      if (errno == EEXIST && attempt + 1 < kAttempts) continue;
      if (errno == ENOENT) break;  // gone meanwhile: nothing to keep
      // No hard links here: the file itself goes aside, under a name no one
      // else can have chosen.
      if (::renameat(folder_.get(), name_.c_str(), folder_.get(), aside.c_str()) != 0) return fail_errno();
      aside_ = std::move(aside);
      aside_linked_ = false;
      if (::fstatat(folder_.get(), aside_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        put_back();
        return fail(Error::from_errno(EISDIR));
      }
      break;
    }
  }
  if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
    int code = errno;
    if (!aside_.empty() && aside_linked_) ::unlinkat(folder_.get(), aside_.c_str(), 0);
    else if (!aside_.empty()) ::renameat(folder_.get(), aside_.c_str(), folder_.get(), name_.c_str());
    aside_.clear();
    return fail(Error::from_errno(code));
  }
  return {};
}

// The old file back over this one in one step (this one, left without a
// name, goes with its descriptor); with no old file, this one back to its
// temporary name, which discard removes.
void OutputFile::put_back() {
  if (aside_.empty()) ::renameat(folder_.get(), name_.c_str(), folder_.get(), temp_name_.c_str());
  else ::renameat(folder_.get(), aside_.c_str(), folder_.get(), name_.c_str());
  aside_.clear();
}

Status OutputFile::settle(bool durable) {
  if (!aside_.empty()) ::unlinkat(folder_.get(), aside_.c_str(), 0);
  aside_.clear();
  temp_name_.clear();
  drop_pending(pending_);
  pending_ = 0;
  (void)fd_.close();
  if (!durable) return {};
  UniqueFd folder(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) return fail(Error::from_errno(errno));
  return folder.close();
}

UniqueFd OutputFile::hold_replaced() const {
  if (folder_.get() < 0 || kind_ == Kind::device) return UniqueFd();
  UniqueFd held(::openat(folder_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (held.get() < 0 || ::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return held;
}

void OutputFile::discard() {
  drop_pending(pending_);
  pending_ = 0;
  (void)fd_.close();
  if (!temp_name_.empty()) ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
}

}  // namespace arcela_core::stream
