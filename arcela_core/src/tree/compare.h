// The comparison of two file lists, as diff reports two fingerprints and
// verify holds an archive against its file list: each side first loses the
// leading folders all its entries share; entries are matched by path, the
// rest by checksum.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tree/stats.h"

namespace arcela_core::tree::compare {

/// The most entries one side may hold.
inline constexpr std::size_t kMaxEntries = UINT32_MAX - 1;

struct Comparison {
  std::vector<std::string> unmodified;
  /// Unmodified entries counted without their paths (see compare()).
  std::size_t unmodified_unnamed = 0;
  std::vector<std::string> added;
  std::vector<std::pair<std::string, std::string>> moved;
  std::vector<std::string> removed;
  std::vector<std::string> modified;
  std::int64_t growth = 0;

  std::size_t unmodified_count() const { return unmodified.size() + unmodified_unnamed; }
  std::size_t old_count() const { return unmodified_count() + moved.size() + removed.size() + modified.size(); }
  std::size_t new_count() const { return unmodified_count() + moved.size() + added.size() + modified.size(); }
  /// Whether the two sides hold the same files with the same contents.
  bool same() const { return added.empty() && moved.empty() && removed.empty() && modified.empty() && growth == 0; }

  /// The eight-line Dutch report.
  std::string text() const;
};

// One side reduced to what the comparison needs: the path and checksum of
// every entry, back to back in one buffer, and the sum of the sizes. A
// million entries then cost little more than their text.
class Side {
 public:
  /// Takes the entries (at most kMaxEntries) as they are, prefix and all.
  explicit Side(arcela_core::format::FileList list);
  Side(Side&&) noexcept = default;
  Side& operator=(Side&&) noexcept = default;

  std::uint32_t size() const { return static_cast<std::uint32_t>(bounds_.size() / 2); }
  std::string_view path(std::uint32_t i) const { return slice(2 * i); }
  /// The checksum in a form kept for comparing: equal exactly when the
  /// checksum texts are.
  std::string_view hash(std::uint32_t i) const { return slice(2 * i + 1); }
  std::uint64_t total() const { return total_; }
  /// The bytes of all paths and checksums.
  std::size_t text_size() const { return text_.size(); }
  /// Cuts the first `components` components of every path, and the
  /// separators after them, in place; a path of fewer keeps its last one.
  void drop_leading(std::size_t components);

 private:
  friend class SideBuilder;
  Side() = default;

  std::string_view slice(std::size_t k) const {
    return std::string_view(text_).substr(bounds_[k], bounds_[k + 1] - bounds_[k]);
  }

  std::uint64_t total_ = 0;
  std::string text_;
  std::vector<std::size_t> bounds_;
};

struct Prefix;

/// A side taken entry by entry as a list is read (a file list row by row, an
/// archive entry by entry), so that the list is never held in full: each
/// entry costs its texts and three offsets. finish() cuts the common prefix
/// as strip_common_prefix cuts a whole list.
class SideBuilder {
 public:
  SideBuilder();
  /// With `sizes_count`, an entry's size is kept with its checksum: two
  /// entries of one checksum and different sizes differ.
  explicit SideBuilder(bool sizes_count);
  ~SideBuilder();
  SideBuilder(SideBuilder&&) noexcept;
  SideBuilder& operator=(SideBuilder&&) noexcept;

  /// "Too many entries to compare" past kMaxEntries.
  arcela_core::Status add(const arcela_core::format::FileRow& entry);
  std::size_t size() const { return bounds_.size() / 3; }
  /// The bytes of all texts so far.
  std::size_t text_size() const { return text_.size(); }
  /// Room for about this many entries and bytes of text, when the caller
  /// can tell: the room that stays unused costs address space only.
  void reserve(std::size_t entries, std::size_t text_bytes);
  /// The side, its entries' common prefix cut; the builder is left empty.
  Side finish();
  /// The leading folder components all entries share so far.
  const std::vector<std::string>& shared_components() const;
  /// The side with nothing cut; the builder is left empty.
  Side finish_uncut();

 private:
  std::unique_ptr<Prefix> prefix_;
  bool sizes_count_ = false;
  std::uint64_t total_ = 0;
  std::string text_;  // per entry: folder, "/", file, checksum (as Side keeps it)
  std::vector<std::size_t> bounds_;  // 0, then per entry: ends of folder, file and checksum
};

/// Cuts the common leading components of the entries' folders; returns the
/// prefix taken ("" for none). A row whose file holds the whole path, as a
/// walk on Windows writes it, is first split into folder and name
/// (FileRow::split_whole_path), so that it loses the prefix too.
/// `style` says how paths are split and the prefix joined.
std::string strip_common_prefix(arcela_core::format::FileList& list,
                                arcela_core::system::PathStyle style = arcela_core::system::kNativeStyle);

/// Matches by path, then the rest by checksum. Entries that share a path or
/// a checksum queue up in list order, so each entry lands in exactly one list
/// and the same inputs always give the same lists. Without
/// `name_unmodified` the unmodified entries are only counted: no report
/// lists them, and for a large side they would cost more than the rest.
Comparison compare(const Side& old_side, const Side& new_side, bool name_unmodified = true);

}  // namespace arcela_core::tree::compare
