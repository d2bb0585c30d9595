// The writer (zip_writer.h) opens the files only when the archive is
// finished, once the walk has printed its lines and the archive's size is
// known; the walk checks that each file may be read, so that an unreadable
// file still stops the walk where it is met.
#include "deposit/pack.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/progress.h"
#include "base/text.h"
#include "crypto/checksum.h"
#include "crypto/md5_lanes.h"
#include "crypto/vault_stream.h"
#include "deposit/audit.h"
#include "format/csv.h"
#include "format/zip_names.h"
#include "format/zip_writer.h"
#include "stream/byte_sink.h"
#include "stream/file.h"
#include "stream/file_look.h"
#include "stream/output_file.h"
#include "stream/ring.h"
#include "tree/hash_queue.h"
#include "tree/tree_scan.h"
#include "system/path.h"

namespace fs = std::filesystem;

namespace arcela_core::deposit {

using format::DosTime;
using format::ZipWriter;
using stream::ArchiveStream;
using stream::FileLook;
using tree::FolderScan;
using tree::TreeScan;

// What the file list names besides the archive's entries, noted by the walk
// in its order.
struct ArchivePlan::Passed {
  struct Skip {
    std::size_t files_before;  // where its line falls among the entries
    std::string path;
    const char* reason;
  };
  std::vector<std::size_t> folder_lengths;  // per entry: its folder's text is this prefix of its path
  std::vector<Skip> skips;
  std::string source;
  bool source_is_folder = true;
  std::vector<std::string> warnings;  // "name (why)", at most kMaxNamed
  std::size_t warnings_unnamed = 0;
};

namespace {

constexpr std::uint64_t kEntrySizeLimit = 0xFFFFFFFF;  // refused from here on
constexpr std::size_t kBlock = 1 << 20;
// Blocks between the packing and the slowest of the archive's takers.
constexpr std::size_t kSlots = 6;

// The archive's bytes into the ring's blocks.
class RingSink : public stream::ByteSink {
 public:
  explicit RingSink(stream::PushRing& ring) : ring_(ring) {}
  Status put(std::span<const std::uint8_t> bytes) override { return ring_.put(bytes); }

 private:
  stream::PushRing& ring_;
};

// Each file's checksum from the archive's bytes (an entry's data lie in one
// piece in the stream), on more than two cores a taker of its own beside the
// one that writes the archive's file: for a large file the two would add up
// on one thread. The
// entries that lie wholly in a block are hashed side by side; the one
// running on from the block before and the one running into the next go
// through one running digest.
class ChecksumTaker {
 public:
  ChecksumTaker(const ZipWriter& archive, crypto::checksum::Md5 md5, std::vector<std::string>* checksums)
      : archive_(archive), md5_(std::move(md5)), checksums_(checksums) {}

  Status take(std::span<const std::uint8_t> block) {
    TRY(checksum_entries(block));
    position_ += block.size();
    return {};
  }

 private:
  Status checksum_entries(std::span<const std::uint8_t> block) {
    const std::uint64_t end = position_ + block.size();
    whole_.clear();
    whole_entries_.clear();
    while (hashing_ < archive_.entries()) {
      std::uint64_t data = archive_.data_offset(hashing_), data_end = data + archive_.size(hashing_);
      if (data >= position_ && data_end <= end) {
        whole_.push_back(block.subspan(data - position_, data_end - data));
        whole_entries_.push_back(hashing_++);
        continue;
      }
      std::uint64_t from = std::max(data, position_), to = std::min(data_end, end);
      if (to > from) TRY(md5_.update(block.subspan(from - position_, to - from)));
      if (data_end > end) break;
      (*checksums_)[hashing_++] = TRY(md5_.finish());
    }
    std::vector<std::string> sums = crypto::checksum::md5_each(whole_);
    for (std::size_t i = 0; i < sums.size(); ++i) (*checksums_)[whole_entries_[i]] = std::move(sums[i]);
    return {};
  }

  const ZipWriter& archive_;
  crypto::checksum::Md5 md5_;
  std::vector<std::string>* checksums_;
  std::uint64_t position_ = 0;  // of the next block
  std::size_t hashing_ = 0;     // the entry whose data come next
  std::vector<std::span<const std::uint8_t>> whole_;  // this block's whole entries' data
  std::vector<std::size_t> whole_entries_;            // and their numbers
};

Error walk_error(std::string_view path, int code) {
  return Error(fmt::format("IO error for operation on {}: {}", path, Error::from_errno(code).message()));
}

// The last component of `path` as written: trailing separators and inner
// "." components do not count, a leading "." does. Nothing for a root.
// A Windows drive ("C:") names no folder, and "\\" separates there too.
std::optional<std::string> written_name(const std::string& path) {
  std::vector<std::string_view> parts;
  const std::size_t first = system::prefix_length(path, system::kNativeStyle);
  std::size_t start = first;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !system::is_separator(path[end], system::kNativeStyle)) ++end;
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && (part != "." || (start == first && parts.empty()))) parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return std::string(parts.back());
}

// The first component of every name: the source folder's own name. A source
// that ends in ".." is named by what it resolves to, so that no stored name
// climbs out of the folder it is extracted into.
Result<std::string> source_name(const fs::path& source) {
  auto name = written_name(system::path_text(source));
  if (name && *name != "..") return *name;
  auto resolved = system::resolved_path(source);
  if (resolved && resolved->has_filename()) return system::path_text(resolved->filename());
  return fail("Source folder has no name to store in the archive: " + system::path_text(source));
}

// A stored name in the archive, below its folder's: always with "/". A
// stored name never ends in a separator, so it joins with exactly one.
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
  Walk(ZipWriter& archive, std::vector<FileLook> skip, TreeScan& scan, ArchivePlan::Passed& passed)
      : archive_(archive), skip_(std::move(skip)), scan_(scan), passed_(passed) {}

  Status run(const fs::path& source) {
    // The source is followed when it is a link, and entered.
    FileLook root = stream::look_at(source, stream::Check::read);
    if (!root.ok()) return fail(walk_error(system::path_text(source), root.error));
    auto root_name = TRY(source_name(source));
    passed_.source = system::path_text(source);
    passed_.source_is_folder = root.is_folder();
    TRY(visit(system::path_text(source), std::move(root_name), root, true, 0));
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.scan.names.size()) {
        stack_.pop_back();
        continue;
      }
      std::size_t index = top.next++;
      const std::string& child = top.scan.names[index];
      FileLook entry = top.scan.looks[index];  // a copy: entering a folder moves the stack
      system::HeldFile held;
      if (index < top.scan.held.size()) held = std::move(top.scan.held[index]);
      const std::string folder = system::path_text(top.scan.folder);
      std::string path = system::join(folder, child);
      std::string name = join(top.name, child);
      if (!entry.ok() && !entry.link) return fail(walk_error(path, entry.error));
      if (!entry.ok()) {
        TRY(check_name(name));
        pass_over(std::move(path), "not a file or directory");  // a broken link
        continue;
      }
      std::size_t folder_length = folder.size();
      TRY(visit(std::move(path), std::move(name), entry, !entry.link, folder_length, std::move(held)));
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

  // The rules verify holds an archive's names to: a name they refuse stops
  // the walk, so that every deposit make writes verifies; one that another
  // system would lose or merge is noted for the report.
  Status check_archive_name(const std::string& name) {
    auto verdict = names_.add(name);
    if (verdict.refusal.starts_with("has a component of"))
      return fail(fmt::format("Naam met een deel van meer dan {} bytes kan niet in het archief: {}",
                              format::kMaxComponent, quote(name)));
    if (!verdict.refusal.empty())
      return fail(fmt::format("Naam kan niet in het archief ({}): {}", verdict.refusal, quote(name)));
    if (verdict.warning.empty()) return {};
    if (passed_.warnings.size() < kMaxNamed) passed_.warnings.push_back(fmt::format("{} ({})", name, verdict.warning));
    else ++passed_.warnings_unnamed;
    return {};
  }

  // `entry` describes what the entry leads to; `enter` is false for a link.
  // The text of the folder holding it is the first `folder_length` bytes of
  // `path`.
  // `held` is the file as the look opened it, if kept (FolderScan::held).
  Status visit(std::string path, std::string name, const FileLook& entry, bool enter, std::size_t folder_length,
               system::HeldFile held = {}) {
    TRY(check_name(name));
    if (entry.is_folder() || entry.is_file()) TRY(check_no_backslash(name));
    if (entry.is_folder()) {
      progress::line("   Adding directory: {}", name);
      if (enter) {
        FolderScan scan = scan_.next(system::native_path(path));
        if (scan.list_error != 0) return fail(walk_error(path, scan.list_error));
        stack_.push_back({std::move(name), std::move(scan), 0});
      } else {
        pass_over(std::move(path), "link to a folder");
      }
    } else if (entry.is_file()) {
      if (is_skipped(entry, path)) return {};  // the archive itself, or another output
      if (entry.read_error != 0)
        return fail(Error::from_errno(entry.read_error).about(fmt::format("Bestand '{}'", path)));
      if (entry.size >= kEntrySizeLimit) return fail("Large file option has not been set");
      TRY(check_archive_name(name));
      TRY(archive_.add(std::move(name), std::move(path), entry.size, std::move(held)));
      passed_.folder_lengths.push_back(folder_length);
    } else {
      pass_over(std::move(path), "not a file or directory");
    }
    return {};
  }

  // An entry the archive leaves out and the file list names as skipped.
  void pass_over(std::string path, const char* reason) {
    passed_.skips.push_back({archive_.entries(), std::move(path), reason});
  }

  // A look that does not tell which file it is (the scan's rules did not
  // ask) is taken again where it matters.
  bool is_skipped(const FileLook& look, const std::string& path) const {
    if (skip_.empty()) return false;
    const FileLook known = look.device == 0 && look.inode == 0 ? stream::look_at(system::native_path(path)) : look;
    return std::ranges::any_of(skip_, [&](const FileLook& other) { return other.same_file(known); });
  }

  ZipWriter& archive_;
  std::vector<FileLook> skip_;
  TreeScan& scan_;
  ArchivePlan::Passed& passed_;
  std::vector<Frame> stack_;
  format::ArchiveNames names_;
};

}  // namespace

ArchivePlan::ArchivePlan(ZipWriter archive, std::unique_ptr<Passed> passed)
    : archive_(std::make_unique<ZipWriter>(std::move(archive))), passed_(std::move(passed)) {}
ArchivePlan::ArchivePlan(ArchivePlan&&) noexcept = default;
ArchivePlan& ArchivePlan::operator=(ArchivePlan&&) noexcept = default;
ArchivePlan::~ArchivePlan() = default;

std::size_t ArchivePlan::files() const { return archive_->entries(); }
const std::vector<std::string>& ArchivePlan::warnings() const { return passed_->warnings; }
std::size_t ArchivePlan::warnings_unnamed() const { return passed_->warnings_unnamed; }

Status ArchivePlan::write(stream::OutputFile& out, const Packing& packing) {
  if (packing.object) packing.object->begin(archive_->size());
  std::vector<std::string> checksums;
  std::optional<ChecksumTaker> checksum;
  if (packing.checksums) {
    auto md5 = TRY(crypto::checksum::Md5::create());
    checksums.resize(archive_->entries());
    checksum.emplace(*archive_, std::move(md5), &checksums);
  }
  // On two cores a thread more for the checksums only waits its turn: there
  // the archive's file and its checksums share one.
  std::vector<stream::PushRing::Taker> takers;
  if (checksum && packing.threads <= 2) {
    takers.push_back([&out, &checksum](std::span<const std::uint8_t> block) -> Status {
      TRY(out.write(block));
      return checksum->take(block);
    });
  } else {
    takers.push_back([&out](std::span<const std::uint8_t> block) { return out.write(block); });
    if (checksum) takers.push_back([&checksum](std::span<const std::uint8_t> block) { return checksum->take(block); });
  }
  if (packing.object) {
    takers.push_back([object = packing.object](std::span<const std::uint8_t> block) -> Status {
      object->write(block);
      return {};
    });
  }
  stream::PushRing ring(std::move(takers), kBlock, kSlots, packing.threads);
  RingSink sink(ring);
  Status written = archive_->write(sink, packing.threads);
  // A block the archive's file could not take came before anything the
  // packing met after handing it over, so its error is the one to report.
  if (Status taken = ring.finish(); !taken) written = std::move(taken);
  if (!written) return written;
  if (packing.checksums) checksums_ = std::move(checksums);
  return {};
}

Result<format::FileList> ArchivePlan::file_list() {
  const Passed& passed = *passed_;
  // The list names files by their whole path text, which must be UTF-8 to
  // be found again; the walk checked each name below the source.
  if (!is_valid_utf8(passed.source)) return fail(quote(passed.source) + " Is a Non UTF-8 Path");
  if (!passed.source_is_folder)
    return fail(Error::from_errno(ENOTDIR).about(fmt::format("Map '{}'", passed.source)));
  if (checksums_.size() != archive_->entries()) return fail("The archive was not written with its checksums");
  format::FileList list;
  list.reserve(archive_->entries());
  std::size_t skip = 0;
  auto print_skips_before = [&](std::size_t files) {
    for (; skip < passed.skips.size() && passed.skips[skip].files_before <= files; ++skip)
      progress::line("   Skipping: {} ({})", passed.skips[skip].path, passed.skips[skip].reason);
  };
  for (std::size_t i = 0; i < archive_->entries(); ++i) {
    print_skips_before(i);
    const std::string& path = archive_->path(i);
    list.push_back(tree::make_entry(path.substr(0, passed.folder_lengths[i]), path, archive_->size(i),
                                     std::move(checksums_[i])));
  }
  print_skips_before(archive_->entries());
  return list;
}

Result<ArchivePlan> plan_archive(const fs::path& source, std::time_t begun, std::span<const FileLook> leave_out,
                                 const Packing& packing) {
  auto archive = TRY(ZipWriter::open(DosTime::utc(begun)));
  std::optional<TreeScan> own_scan;
  if (!packing.scan) own_scan.emplace(source, packing.threads);
  TreeScan& scan = packing.scan ? *packing.scan : *own_scan;
  std::vector<FileLook> skip(leave_out.begin(), leave_out.end());
  auto passed = std::make_unique<ArchivePlan::Passed>();
  TRY(Walk(archive, std::move(skip), scan, *passed).run(source));
  return ArchivePlan(std::move(archive), std::move(passed));
}

Status zip_dir(const fs::path& source, const fs::path& archive) {
  return zip_dir(source, archive, std::time(nullptr));
}

Status zip_dir(const fs::path& source, const fs::path& archive, std::span<const FileLook> leave_out) {
  return zip_dir(source, archive, std::time(nullptr), leave_out);
}

Status zip_dir(const fs::path& source, const fs::path& archive_path, std::time_t begun,
               std::span<const FileLook> leave_out, const Packing& packing) {
  // An archive already at the name is not archived when the source holds
  // it; the new one has no name in the folder until it is complete.
  std::vector<FileLook> skip(leave_out.begin(), leave_out.end());
  if (FileLook old = stream::look_at(archive_path); old.ok()) skip.push_back(old);
  ArchivePlan plan = TRY(plan_archive(source, begun, skip, packing));
  auto out = TRY(stream::OutputFile::create(archive_path));
  TRY(plan.write(out, packing));
  return out.commit();
}

Result<SealedObject> write_sealed(ArchivePlan& plan, stream::OutputFile& archive, stream::OutputFile& object,
                                  unsigned threads, std::function<void(std::uint64_t size)> on_sealing) {
  crypto::vault::VaultStream sealing(object, std::move(on_sealing), threads);
  TRY(plan.write(archive, {.object = &sealing, .checksums = true, .threads = threads}));
  auto sealed = TRY(sealing.finish());
  return SealedObject{SecretBytes::taking(std::move(sealed.key)), std::move(sealed.checksum), sealing.size()};
}

Result<WrittenList> write_list(ArchivePlan& plan, stream::OutputFile& out) {
  auto list = TRY(plan.file_list());
  if (list.empty()) return fail("No files in source folder");
  TRY(format::write_file_list(out, list));
  // The checksum is of the bytes that reached the file, read back through a
  // descriptor of the reader's own: `out` stays open for its commit.
  stream::FileLook look = stream::look_at_open(out.fd());
  if (!look.ok()) return fail(Error::from_errno(look.error));
  if (!look.is_file()) return fail("'" + system::path_text(out.path()) + "' is geen gewoon bestand");
  auto copy = system::duplicate(out.fd());
  if (!copy) return fail(Error::from_errno(copy.error()));
  stream::FileReader reader{stream::UniqueFd(*copy)};
  if (auto back = system::rewind(reader.fd()); !back) return fail(Error::from_errno(back.error()));
  auto checksum = TRY(crypto::checksum::calculate_reader_checksum(reader));
  return WrittenList{list.size(), std::move(checksum)};
}

}  // namespace arcela_core::deposit
