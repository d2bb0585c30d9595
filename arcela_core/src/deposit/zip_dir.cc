// The writer (zip_writer.h) opens the files only when the archive is
// finished, once the walk has printed its lines and the archive's size is
// known; the walk checks that each file may be read, so that an unreadable
// file still stops the walk where it is met.
#include "deposit/zip_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "stream/file.h"
#include "tree/tree_scan.h"
#include "format/zip_writer.h"
#include "stream/output_file.h"
#include "base/progress.h"
#include "base/text.h"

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

// `folder / name` as fs::path gives it for a name from a listing, without
// taking a path object apart for every file. A stored name never ends in a
// separator, so it joins with exactly one.
std::string join(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  if (!folder.empty() && folder.back() != '/') path += '/';
  path += name;
  return path;
}

struct Frame {
  std::string name;
  FolderScan scan;
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(ZipWriter& archive, std::vector<FileId> skip, TreeScan& scan, TreeRecord* record)
      : archive_(archive), skip_(std::move(skip)), scan_(scan), record_(record) {}

  Status run(const fs::path& source) {
    // The source is followed when it is a link, and entered.
    EntryLook root = EntryLook::of(source);
    if (int error = root.lstat_error != 0 ? root.lstat_error : root.stat_error; error != 0)
      return fail(walk_error(source, error));
    auto root_name = TRY(source_name(source));
    TRY(visit(source, std::move(root_name), root, true));
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.scan.names.size()) {
        if (record_) record_->add(std::move(top.scan));
        stack_.pop_back();
        continue;
      }
      std::size_t index = top.next++;
      const std::string& child = top.scan.names[index];
      EntryLook entry = top.scan.looks[index];  // a copy: entering a folder moves the stack
      std::string path = join(top.scan.folder.native(), child);
      std::string name = join(top.name, child);
      if (entry.lstat_error != 0) return fail(walk_error(path, entry.lstat_error));
      if (entry.stat_error != 0) {
        TRY(check_name(name));
        continue;  // a broken link
      }
      TRY(visit(std::move(path), std::move(name), entry, !entry.link));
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

  // `entry` describes what the entry leads to; `enter` is false for a link.
  Status visit(std::string path, std::string name, const EntryLook& entry, bool enter) {
    TRY(check_name(name));
    if (S_ISDIR(entry.mode) || S_ISREG(entry.mode)) TRY(check_no_backslash(name));
    if (S_ISDIR(entry.mode)) {
      progress::line("   Adding directory: {}", name);
      if (enter) {
        FolderScan scan = scan_.next(path);
        if (scan.list_error != 0) return fail(walk_error(path, scan.list_error));
        stack_.push_back({std::move(name), std::move(scan), 0});
      }
    } else if (S_ISREG(entry.mode)) {
      if (is_skipped(entry.look)) return {};  // the archive itself, or another output
      if (entry.access_error != 0) return fail(Error::from_errno(entry.access_error));
      if (entry.look.size >= kEntrySizeLimit) return fail("Large file option has not been set");
      TRY(archive_.add(std::move(name), std::move(path), entry.look.size));
    }
    return {};
  }

  bool is_skipped(const FileLook& look) const {
    return std::find(skip_.begin(), skip_.end(), FileId{look.dev, look.ino}) != skip_.end();
  }

  ZipWriter& archive_;
  std::vector<FileId> skip_;
  TreeScan& scan_;
  TreeRecord* record_;
  std::vector<Frame> stack_;
};

}  // namespace

ArchivePlan::ArchivePlan(ZipWriter archive) : archive_(std::make_unique<ZipWriter>(std::move(archive))) {}
ArchivePlan::ArchivePlan(ArchivePlan&&) noexcept = default;
ArchivePlan& ArchivePlan::operator=(ArchivePlan&&) noexcept = default;
ArchivePlan::~ArchivePlan() = default;

std::size_t ArchivePlan::files() const { return archive_->entries(); }

Status ArchivePlan::write(OutputFile& out, const Packing& packing) {
  if (packing.also) packing.also->begin(archive_->size());
  return archive_->finish(out, packing.also, packing.hashes, packing.threads);
}

Result<ArchivePlan> plan_archive(const fs::path& source, std::time_t begun, std::span<const FileId> leave_out,
                                 const Packing& packing) {
  auto archive = TRY(ZipWriter::open(DosTime::utc(begun)));
  std::optional<TreeScan> own_scan;
  if (!packing.scan) own_scan.emplace(source, packing.threads);
  TreeScan& scan = packing.scan ? *packing.scan : *own_scan;
  std::vector<FileId> skip(leave_out.begin(), leave_out.end());
  TRY(Walk(archive, std::move(skip), scan, packing.record).run(source));
  return ArchivePlan(std::move(archive));
}

Status zip_dir(const fs::path& source, const fs::path& archive) {
  return zip_dir(source, archive, std::time(nullptr));
}

Status zip_dir(const fs::path& source, const fs::path& archive, std::span<const FileId> leave_out) {
  return zip_dir(source, archive, std::time(nullptr), leave_out);
}

Status zip_dir(const fs::path& source, const fs::path& archive_path, std::time_t begun,
               std::span<const FileId> leave_out, const Packing& packing) {
  // An archive already at the name is not archived when the source holds
  // it; the new one has no name in the folder until it is complete.
  std::vector<FileId> skip(leave_out.begin(), leave_out.end());
  if (struct stat old; ::stat(archive_path.c_str(), &old) == 0) skip.push_back(FileId::of(old));
  ArchivePlan plan = TRY(plan_archive(source, begun, skip, packing));
  auto out = TRY(OutputFile::create(archive_path));
  TRY(plan.write(out, packing));
  return out.commit();
}

}  // namespace arcela_core::io
