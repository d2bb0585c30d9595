#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace arcela_core {

namespace {

// Long enough that guessing the name is hopeless, short enough that a final
// name of NAME_MAX bytes still leaves room when cut to kNameKept.
constexpr std::size_t kRandomChars = 12;
constexpr std::size_t kNameKept = 200;
constexpr int kAttempts = 16;

Result<std::string> temporary_name(const std::string& name) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kRandomChars];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return fail_errno();
  std::string temp = "." + name.substr(0, kNameKept) + ".";
  for (unsigned char byte : random) temp += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return temp + ".tmp";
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

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, unsigned mode) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return fail(Error::from_errno(EISDIR));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  // O_PATH: the folder needs search and write permission only, as before.
  UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail_errno();
  if (struct stat st; ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      UniqueFd device = TRY(open_device(folder.get(), name));
      if (device.get() >= 0) return OutputFile(std::move(folder), std::move(device), std::move(name), "");
    }
  }
  for (int attempt = 0;; ++attempt) {
    std::string temp = TRY(temporary_name(name));
    int fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return OutputFile(std::move(folder), UniqueFd(fd), std::move(name), std::move(temp));
    if (errno != EEXIST || attempt + 1 == kAttempts) return fail_errno();
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)) {
  other.temp_name_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (!temp_name_.empty()) keep_partial();
    folder_ = std::move(other.folder_);
    fd_ = std::move(other.fd_);
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
    other.temp_name_.clear();
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (!temp_name_.empty()) keep_partial();
}

Status OutputFile::commit(bool durable) {
  if (temp_name_.empty()) return fd_.close();  // a device, written in place
  // A failure before the rename leaves the object holding the temporary
  // file, so its destructor puts the partial file in place.
  if (durable && ::fsync(fd_.get()) != 0) return fail_errno();
  TRY(fd_.close());
  if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
    int code = errno;
    discard();
    return fail(Error::from_errno(code));
  }
  temp_name_.clear();
  if (!durable) return {};
  UniqueFd folder(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) return fail_errno();
  return folder.close();
}

void OutputFile::discard() {
  if (temp_name_.empty()) return;
  (void)fd_.close();
  ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
}

void OutputFile::keep_partial() {
  (void)fd_.close();
  if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0)
    ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
}

Result<FileWriter> FileWriter::create(const std::filesystem::path& path, std::size_t buffer_size,
                                      unsigned mode) {
  auto file = TRY(OutputFile::create(path, mode));
  FileWriter writer(std::move(file), buffer_size);
  writer.buffer_.reserve(buffer_size);
  return writer;
}

Status FileWriter::write(std::string_view text) {
  if (buffer_.size() + text.size() > capacity_) {
    TRY(flush());
    if (text.size() >= capacity_)
      return write_all(file_.fd(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  buffer_.append(text);
  return {};
}

Status FileWriter::flush() {
  if (buffer_.empty()) return {};
  auto status = write_all(file_.fd(), {reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()});
  buffer_.clear();
  return status;
}

Status FileWriter::finish(bool durable) {
  TRY(flush());
  return file_.commit(durable);
}

}  // namespace arcela_core
