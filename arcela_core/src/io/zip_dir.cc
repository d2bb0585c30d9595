// The writer (zip_writer.h) opens the files only when the archive is
// finished, once the walk has printed its lines and the archive's size is
// known; the walk checks that each file may be read, so that an unreadable
// file still stops the walk where it is met.
#include "io/zip_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "file.h"
#include "output_file.h"
#include "io/zip_writer.h"
#include "text.h"

namespace fs = std::filesystem;

namespace arcela_core::io {

namespace {

constexpr std::uint64_t kEntrySizeLimit = 0xFFFFFFFF;  // refused from here on

Error walk_error(const fs::path& path, int code) {
  return Error(fmt::format("IO error for operation on {}: {}", path.native(), Error::from_errno(code).message()));
}

// The last component of `path` as written: trailing separators and inner
// "." components do not count, a leading "." does. Nothing for a root.
std::optional<std::string> written_name(const std::string& path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && (part != "." || (start == 0 && parts.empty()))) parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return std::string(parts.back());
}

// The first component of every name: the source folder's own name. A source
// that ends in ".." is named by what it resolves to, so that no stored name
// climbs out of the folder it is extracted into.
Result<std::string> source_name(const fs::path& source) {
  auto name = written_name(source.native());
  if (name && *name != "..") return *name;
  std::error_code ec;
  fs::path canonical = fs::canonical(source, ec);
  if (!ec && canonical.has_filename()) return canonical.filename().native();
  return fail("Source folder has no name to store in the archive: " + source.native());
}

Result<std::vector<std::string>> list_names(const fs::path& folder) {
  auto names = list_folder(folder);
  if (!names) return fail(walk_error(folder, names.error()));
  return std::move(*names);
}

struct Frame {
  fs::path folder;
  std::string name;
  std::vector<std::string> children;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(ZipWriter& archive, std::vector<FileId> skip, TreeRecord* record)
      : archive_(archive), skip_(std::move(skip)), record_(record) {}

  Status run(const fs::path& source) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return fail(walk_error(source, errno));
    note(source, Seen::of(st, false));
    auto root_name = TRY(source_name(source));
    TRY(visit(source, std::move(root_name), st, true));
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.children.size()) {
        stack_.pop_back();
        continue;
      }
      const std::string& child = top.children[top.next++];
      fs::path path = top.folder / child;
      std::string name = top.name + "/" + child;
      if (::lstat(path.c_str(), &st) != 0) return fail(walk_error(path, errno));
      bool link = S_ISLNK(st.st_mode);
      if (link && ::stat(path.c_str(), &st) != 0) {
        note(path, Seen{.error = errno, .link = true});
        TRY(check_name(name));
        continue;  // a broken link
      }
      note(path, Seen::of(st, link));
      TRY(visit(path, std::move(name), st, !link));
    }
    return {};
  }

 private:
  static Status check_name(const std::string& name) {
    if (!is_valid_utf8(name)) return fail(quote(name) + " Is a Non UTF-8 Path");
    return {};
  }

  // Archive readers on Windows take a backslash for a separator: a name
  // like "a\..\..\evil.bat" would be extracted outside the target folder.
  static Status check_no_backslash(const std::string& name) {
    if (name.find('\\') == std::string::npos) return {};
    return fail("Naam met een backslash kan niet in het archief: " + quote(name));
  }

  // `st` describes what the entry leads to; `enter` is false for a link.
  Status visit(const fs::path& path, std::string name, const struct stat& st, bool enter) {
    TRY(check_name(name));
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) TRY(check_no_backslash(name));
    if (S_ISDIR(st.st_mode)) {
      fmt::print("   Adding directory: {}\n", name);
      if (enter) {
        auto children = TRY(list_names(path));
        if (record_) record_->add_folder(path.native(), children);
        stack_.push_back({path, std::move(name), std::move(children), 0});
      }
    } else if (S_ISREG(st.st_mode)) {
      if (is_skipped(st)) return {};  // the archive itself, or another output
      TRY(check_readable(path));
      if (static_cast<std::uint64_t>(st.st_size) >= kEntrySizeLimit) return fail("Large file option has not been set");
      TRY(archive_.add(name, path, static_cast<std::uint64_t>(st.st_size)));
    }
    return {};
  }

  bool is_skipped(const struct stat& st) const {
    return std::find(skip_.begin(), skip_.end(), FileId::of(st)) != skip_.end();
  }

  // The permission check opening the file would make, without opening it:
  // the files are opened when the archive is written.
  static Status check_readable(const fs::path& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return fail_errno();
    return {};
  }

  void note(const fs::path& path, const Seen& seen) {
    if (record_) record_->add_entry(path.native(), seen);
  }

  ZipWriter& archive_;
  std::vector<FileId> skip_;
  TreeRecord* record_;
  std::vector<Frame> stack_;
};

}  // namespace

Status zip_dir(const fs::path& source, const fs::path& archive) {
  return zip_dir(source, archive, std::time(nullptr));
}

Status zip_dir(const fs::path& source, const fs::path& archive, std::span<const FileId> leave_out) {
  return zip_dir(source, archive, std::time(nullptr), leave_out);
}

Status zip_dir(const fs::path& source, const fs::path& archive_path, std::time_t begun,
               std::span<const FileId> leave_out, const Packing& packing) {
  // The archive is written under a temporary name and replaces the file at
  // its name at the end: neither is archived when the source holds them.
  std::vector<FileId> skip(leave_out.begin(), leave_out.end());
  if (struct stat old; ::stat(archive_path.c_str(), &old) == 0) skip.push_back(FileId::of(old));
  auto out = TRY(OutputFile::create(archive_path));
  struct stat created;
  if (::fstat(out.fd(), &created) != 0) return fail_errno();
  skip.push_back(FileId::of(created));
  DosTime when = DosTime::utc(begun);
  auto archive = TRY(ZipWriter::open(out.fd(), when));
  TRY(Walk(archive, std::move(skip), packing.record).run(source));
  if (packing.also) packing.also->begin(archive.size());
  TRY(archive.finish(packing.also, packing.hashes, packing.threads));
  return out.commit();
}

}  // namespace arcela_core::io
