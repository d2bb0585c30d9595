#include "tree/compare.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/keyed_hash.h"
#include "system/path.h"

namespace arcela_core::tree::compare {

using arcela_core::Result;
using arcela_core::Status;
using arcela_core::system::PathStyle;
using arcela_core::system::kNativeStyle;

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

bool is_separator(char c, std::string_view separators) { return separators.find(c) != std::string_view::npos; }

// Walks the components of a path text as the platform splits paths: first,
// on Windows, a prefix such as a drive ("C:"); then the root ("/") when the
// text goes on with a separator, or else, if asked for, a "." that stands
// first; then the names. Runs of separators and other "." components count
// for nothing. `end` is the offset just past the last component returned.
class Components {
 public:
  Components(std::string_view text, std::string_view separators, bool leading_dot, PathStyle style = kNativeStyle)
      : text_(text), separators_(separators), leading_dot_(leading_dot), style_(style) {}

  bool next(std::string_view& component) {
    if (first_) {
      first_ = false;
      if (std::size_t prefix = system::prefix_length(text_, style_); prefix > 0) {
        component = text_.substr(0, prefix);
        end_ = prefix;
        rooted_ = true;
        return true;
      }
    }
    if (rooted_ || end_ == 0) {
      bool at_start = end_ == 0;
      rooted_ = false;
      if (end_ < text_.size() && is_separator(text_[end_], separators_)) {
        component = "/";
        end_ += 1;
        return true;
      }
      if (!at_start) return next_name(component);
      if (leading_dot_ && text_.starts_with('.') && (text_.size() == 1 || is_separator(text_[1], separators_))) {
        component = ".";
        end_ = 1;
        return true;
      }
    }
    return next_name(component);
  }
  std::size_t end() const { return end_; }

 private:
  bool next_name(std::string_view& component) {
    while (end_ < text_.size()) {
      std::size_t start = text_.find_first_not_of(separators_, end_);
      if (start == std::string_view::npos) break;
      std::size_t stop = std::min(text_.find_first_of(separators_, start), text_.size());
      component = text_.substr(start, stop - start);
      end_ = stop;
      if (component != ".") return true;
    }
    end_ = text_.size();
    return false;
  }

  std::string_view text_;
  std::string_view separators_;
  bool leading_dot_;
  PathStyle style_;
  bool first_ = true;
  bool rooted_ = false;  // a prefix was returned: a root may follow
  std::size_t end_ = 0;
};

// The spelling of `path` that compares byte for byte as paths compare:
// component by component, letter case significant, "." components and
// repeated or trailing separators ignored, a leading root kept. Most paths
// are spelt that way already and come back unchanged; others are rebuilt in
// `buffer`.
std::string_view normal_form(std::string_view path, std::string& buffer) {
  // On Windows both slashes separate: the normal form has only "/".
  bool normal = kNativeStyle != PathStyle::windows || path.find('\\') == std::string_view::npos;
  for (std::size_t start = 0; normal && start <= path.size();) {
    std::size_t stop = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, stop - start);
    normal = part != "." && (!part.empty() || start == 0);
    start = stop + 1;
  }
  if (normal || path.empty()) return path;
  buffer.clear();
  Components components(path, system::separators(kNativeStyle), false);
  for (std::string_view c; components.next(c);) {
    bool after_drive = kNativeStyle == PathStyle::windows && buffer.ends_with(':');
    if (!buffer.empty() && !buffer.ends_with('/') && !after_drive) buffer += '/';
    buffer += c;
  }
  return buffer;
}

}  // namespace

// The common leading components of a side's folders.
struct Prefix {
  std::vector<std::string> components;

  bool empty() const { return components.empty(); }
  /// The components joined as the platform joins them: on Windows a drive
  /// prefix, then the root, then names separated by a backslash.
  std::string text(PathStyle style = kNativeStyle) const {
    const char separator = system::join_separator(style);
    std::string out;
    bool after_prefix = false;
    for (std::size_t i = 0; i < components.size(); ++i) {
      const std::string& c = components[i];
      bool is_prefix = i == 0 && system::prefix_length(c, style) == c.size();
      if (i > 0 && !after_prefix && !system::is_separator(out.back(), style)) out += separator;
      std::size_t start = out.size();
      out += c == "/" ? std::string(1, separator) : c;
      // A share or verbatim prefix from a row in slashes ("//srv/share") is
      // written with the platform's separator too.
      if (is_prefix) std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '/', separator);
      after_prefix = is_prefix;
    }
    return out;
  }
};

namespace {

// The folder part of an entry's path: its folder text (where a backslash
// separates like a slash, as in FileRow::get_path), or, when `file` holds a
// whole path, that path less its last name.
std::pair<std::string_view, std::string_view> folder_part(std::string_view folder, std::string_view file,
                                                          PathStyle style) {
  if (system::is_absolute(file, style)) {
    const std::string_view separators = system::separators(style);
    std::size_t last = file.find_last_not_of(separators);
    std::size_t slash = file.find_last_of(separators, last == std::string_view::npos ? 0 : last);
    std::size_t root_end = system::prefix_length(file, style) + 1;
    return {file.substr(0, std::max<std::size_t>(slash, root_end)), separators};
  }
  return {folder, "/\\"};
}

// The longest run of leading components shared by the folders of all
// entries, taken entry by entry: the first entry's folder, then what each
// later one shares of it. It stops at the folders, so that it never takes in
// a file name.
void narrow(Prefix& prefix, bool first, std::string_view folder, std::string_view file, PathStyle style) {
  auto [text, separators] = folder_part(folder, file, style);
  Components components(text, separators, true, style);
  if (first) {
    for (std::string_view c; components.next(c);) prefix.components.emplace_back(c);
    return;
  }
  std::size_t kept = 0;
  for (std::string_view c; kept < prefix.components.size() && components.next(c) && c == prefix.components[kept];)
    ++kept;
  prefix.components.resize(kept);
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many leading bytes of `folder` the prefix takes. A folder that starts
// with the prefix text loses exactly those bytes. Any other folder loses its
// leading components that equal the prefix's, so that the cut always falls
// between components, never inside a name or a character.
// A folder that the cut leaves as separators alone ("proj/" less "proj") is
// the top folder: it is cut whole, so that its files' paths are their names,
// as for "proj".
std::size_t cut_length(std::string_view folder, const Prefix& prefix, std::string_view text, PathStyle style) {
  auto whole_when_only_separators = [&](std::size_t cut) {
    return folder.find_first_not_of("/\\", cut) == std::string_view::npos ? folder.size() : cut;
  };
  if (folder.starts_with(text) && (folder.size() == text.size() || !is_continuation_byte(folder[text.size()])))
    return whole_when_only_separators(text.size());
  std::size_t cut = 0;
  Components components(folder, "/\\", true, style);
  for (const std::string& expected : prefix.components) {
    std::string_view c;
    if (!components.next(c) || c != expected) break;
    cut = components.end();
  }
  return cut == 0 ? 0 : whole_when_only_separators(cut);
}

// Entries waiting under one key, first to last; the links are per entry.
struct Queue {
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;

  void push(std::uint32_t i, std::vector<std::uint32_t>& next) {
    if (first == kNone)
      first = i;
    else
      next[last] = i;
    last = i;
  }
  std::uint32_t pop(const std::vector<std::uint32_t>& next) {
    std::uint32_t i = first;
    first = next[i];
    return i;
  }
};

// Queues of entries by key: an open-addressing table that keeps a 32-bit
// hash and one entry standing for the key in each slot. A lookup walks one
// short run of adjacent slots and compares keys only where the hash agrees,
// which keeps a million entries quick and small.
class QueueTable {
 public:
  // The queue of the key of entry `i`, created empty when missing.
  // `same_key(k)` tells whether entry k has that key.
  template <class SameKey>
  Queue& at(std::uint64_t hash, std::uint32_t i, SameKey same_key) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& slot = probe(fold(hash), same_key);
    if (slot.key == kNone) {
      slot = {fold(hash), i, {}};
      ++used_;
    }
    return slot.queue;
  }
  // The queue of a key, or null.
  template <class SameKey>
  Queue* find(std::uint64_t hash, SameKey same_key) {
    if (slots_.empty()) return nullptr;
    Slot& slot = probe(fold(hash), same_key);
    return slot.key == kNone ? nullptr : &slot.queue;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t key = kNone;
    Queue queue;
  };

  static std::uint32_t fold(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }

  template <class SameKey>
  Slot& probe(std::uint32_t hash, SameKey same_key) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.key == kNone || (slot.hash == hash && same_key(slot.key))) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.key == kNone) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].key != kNone) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// Paths and checksums come from files anyone can write: their hash is keyed
// anew on every run, so crafted ones cannot pile up in one run of slots.
std::uint64_t hash_text(std::string_view text) {
  static const arcela_core::KeyedHash keyed;
  return keyed(text);
}

std::string percentage(std::size_t count, std::size_t old_count) {
  if (old_count == 0) return "0.00";
  return fmt::format("{:.2f}", static_cast<double>(count) / static_cast<double>(old_count) * 100.0);
}

// A checksum as a side keeps it: an MD5 checksum in lower-case hex (what
// this program writes) as a mark and its 16 bytes, any other text as a
// different mark and the text. Two checksums are equal exactly when their
// kept forms are, at half the bytes for the usual ones.
void append_checksum(std::string& out, std::string_view hash) {
  bool md5 = hash.size() == 32 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (!md5) {
    out += '\0';
    out += hash;
    return;
  }
  out += '\1';
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < 32; i += 2) out += static_cast<char>(nibble(hash[i]) << 4 | nibble(hash[i + 1]));
}

}  // namespace

Side::Side(format::FileList list) : total_(format::get_size(list)) {
  std::size_t bytes = 0;
  for (const format::FileRow& entry : list) bytes += entry.folder.size() + 2 + entry.file.size() + entry.hash.size();
  text_.reserve(bytes);
  bounds_.reserve(2 * list.size() + 1);
  bounds_.push_back(0);
  for (format::FileRow& entry : list) {
    text_ += entry.path_text();
    bounds_.push_back(text_.size());
    append_checksum(text_, entry.hash);
    bounds_.push_back(text_.size());
    entry = {};
  }
}

void Side::drop_leading(std::size_t components) {
  if (components == 0) return;
  // Front to back: every path only moves towards the start.
  std::size_t at = 0, old_begin = 0;
  for (std::size_t k = 0; k + 2 < bounds_.size(); k += 2) {
    const std::size_t path_end = bounds_[k + 1], hash_end = bounds_[k + 2];
    std::string_view path = std::string_view(text_).substr(old_begin, path_end - old_begin);
    Components parts(path, system::separators(kNativeStyle), true);
    std::size_t cut = 0;
    std::string_view part;
    for (std::size_t n = 0; n < components && parts.next(part) && parts.end() < path.size(); ++n) cut = parts.end();
    cut = std::min(path.find_first_not_of(system::separators(kNativeStyle), cut), path.size());
    const std::size_t begin = old_begin + cut;
    std::memmove(text_.data() + at, text_.data() + begin, hash_end - begin);
    bounds_[k + 1] = path_end - begin + at;
    at += hash_end - begin;
    bounds_[k + 2] = at;
    old_begin = hash_end;
  }
  text_.resize(at);
}

Comparison compare(const Side& old_side, const Side& new_side, bool name_unmodified) {
  Comparison result;
  result.growth = static_cast<std::int64_t>(new_side.total() - old_side.total());

  std::vector<bool> old_matched(old_side.size());
  std::vector<std::uint8_t> new_state(new_side.size());  // 0: path match, 1: waits for a checksum, 2: moved
  std::vector<std::uint32_t> next_new(new_side.size(), kNone);
  QueueTable by_hash;
  {
    std::vector<std::uint32_t> next_old(old_side.size(), kNone);
    QueueTable by_path;
    std::string buffer, other_buffer;
    for (std::uint32_t i = 0; i < old_side.size(); ++i) {
      std::string_view key = normal_form(old_side.path(i), buffer);
      auto same = [&](std::uint32_t k) { return normal_form(old_side.path(k), other_buffer) == key; };
      by_path.at(hash_text(key), i, same).push(i, next_old);
    }
    for (std::uint32_t j = 0; j < new_side.size(); ++j) {
      std::string_view key = normal_form(new_side.path(j), buffer);
      auto same = [&](std::uint32_t k) { return normal_form(old_side.path(k), other_buffer) == key; };
      Queue* queue = by_path.find(hash_text(key), same);
      if (!queue || queue->first == kNone) {
        std::string_view hash = new_side.hash(j);
        by_hash.at(hash_text(hash), j, [&](std::uint32_t k) { return new_side.hash(k) == hash; }).push(j, next_new);
        new_state[j] = 1;
        continue;
      }
      std::uint32_t i = queue->pop(next_old);
      old_matched[i] = true;
      if (old_side.hash(i) != new_side.hash(j)) result.modified.emplace_back(new_side.path(j));
      else if (name_unmodified) result.unmodified.emplace_back(new_side.path(j));
      else ++result.unmodified_unnamed;
    }
  }
  for (std::uint32_t i = 0; i < old_side.size(); ++i) {
    if (old_matched[i]) continue;
    std::string_view hash = old_side.hash(i);
    Queue* queue = by_hash.find(hash_text(hash), [&](std::uint32_t k) { return new_side.hash(k) == hash; });
    if (!queue || queue->first == kNone) {
      result.removed.emplace_back(old_side.path(i));
      continue;
    }
    std::uint32_t j = queue->pop(next_new);
    new_state[j] = 2;
    result.moved.emplace_back(old_side.path(i), new_side.path(j));
  }
  for (std::uint32_t j = 0; j < new_side.size(); ++j)
    if (new_state[j] == 1) result.added.emplace_back(new_side.path(j));
  return result;
}

std::string strip_common_prefix(format::FileList& list, PathStyle style) {
  if (list.empty()) return {};
  // Rows made on Windows hold whole paths, which would keep their folders
  // through the cut: as folder and name, the same file has the same path
  // after the cut, made on either platform, walked from anywhere.
  for (format::FileRow& entry : list) entry.split_whole_path();
  Prefix prefix;
  for (std::size_t i = 0; i < list.size() && (i == 0 || !prefix.empty()); ++i)
    narrow(prefix, i == 0, list[i].folder, list[i].file, style);
  if (prefix.empty()) return {};
  std::string text = prefix.text(style);
  for (format::FileRow& entry : list) entry.strip_prefix(cut_length(entry.folder, prefix, text, style));
  return text;
}

Status SideBuilder::add(const format::FileRow& given) {
  if (size() >= kMaxEntries) return arcela_core::fail("Too many entries to compare");
  // As strip_common_prefix takes it: a whole path as folder and name.
  format::FileRow split;
  bool whole = given.folder.ends_with('\\') || given.holds_whole_path(system::PathStyle::windows);
  if (whole) {
    split = given;
    split.split_whole_path();
  }
  const format::FileRow& entry = whole ? split : given;
  if (size() == 0 || !prefix_->empty()) narrow(*prefix_, size() == 0, entry.folder, entry.file, kNativeStyle);
  total_ += entry.size;
  text_ += entry.folder;
  bounds_.push_back(text_.size());
  text_ += '/';
  text_ += entry.file;
  bounds_.push_back(text_.size());
  append_checksum(text_, entry.hash);
  // Seven bits a byte, the last byte without its top bit: equal sizes give
  // equal bytes, and a file of a few KiB costs two or three.
  if (sizes_count_) {
    std::uint64_t size = entry.size;
    for (; size >= 0x80; size >>= 7) text_ += static_cast<char>(0x80 | (size & 0x7F));
    text_ += static_cast<char>(size);
  }
  bounds_.push_back(text_.size());
  return {};
}

// Each entry's folder, "/" and file become its path as the whole list's cut
// leaves it, written over the same bytes: that path is never longer, so the
// text is rewritten front to back in place.
const std::vector<std::string>& SideBuilder::shared_components() const { return prefix_->components; }

Side SideBuilder::finish_uncut() {
  prefix_->components.clear();
  return finish();
}

Side SideBuilder::finish() {
  Side side;
  side.total_ = total_;
  side.bounds_.reserve(2 * size() + 1);
  side.bounds_.push_back(0);
  const std::string text = prefix_->text();
  format::FileRow entry;
  std::size_t at = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    std::size_t begin = bounds_[3 * i], folder_end = bounds_[3 * i + 1], file_end = bounds_[3 * i + 2],
                hash_end = bounds_[3 * i + 3];
    std::string_view all(text_);
    entry.folder.assign(all.substr(begin, folder_end - begin));
    entry.file.assign(all.substr(folder_end + 1, file_end - folder_end - 1));
    if (!prefix_->empty()) entry.strip_prefix(cut_length(entry.folder, *prefix_, text, kNativeStyle));
    std::string path = entry.path_text();
    std::memcpy(text_.data() + at, path.data(), path.size());
    std::memmove(text_.data() + at + path.size(), text_.data() + file_end, hash_end - file_end);
    side.bounds_.push_back(at + path.size());
    at += path.size() + hash_end - file_end;
    side.bounds_.push_back(at);
  }
  text_.resize(at);
  side.text_ = std::move(text_);
  *this = SideBuilder();
  return side;
}

void SideBuilder::reserve(std::size_t entries, std::size_t text_bytes) {
  bounds_.reserve(3 * entries + 1);
  text_.reserve(text_bytes);
}

SideBuilder::SideBuilder() : SideBuilder(false) {}
SideBuilder::SideBuilder(bool sizes_count) : prefix_(std::make_unique<Prefix>()), sizes_count_(sizes_count) {
  bounds_.push_back(0);
}
SideBuilder::~SideBuilder() = default;
SideBuilder::SideBuilder(SideBuilder&&) noexcept = default;
SideBuilder& SideBuilder::operator=(SideBuilder&&) noexcept = default;

std::string Comparison::text() const {
  std::size_t old = old_count();
  std::string out;
  auto line = [&](const char* label, std::size_t count) {
    out += fmt::format("{}: {} ({}%)\n", label, count, percentage(count, old));
  };
  line("Ongewijzigde bestanden", unmodified_count());
  line("Toegevoegd", added.size());
  line("Verplaatst", moved.size());
  line("Verwijderd", removed.size());
  line("Gewijzigd", modified.size());
  out += fmt::format("Aantal oude bestanden: {}\nAantal nieuwe bestanden: {}\nGroei: {} bytes\n", old,
                     new_count(), growth);
  return out;
}

}  // namespace arcela_core::tree::compare
