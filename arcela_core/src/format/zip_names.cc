#include "format/zip_names.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"

namespace arcela_core::format {

namespace {

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Device names Windows reserves in every folder, with any extension.
bool is_reserved(std::string_view component) {
  std::string base = folded(component.substr(0, std::min(component.find('.'), component.size())));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

std::string component_hazard(std::string_view component) {
  if (is_reserved(component)) return fmt::format("{} is op Windows een gereserveerde naam", quote(component));
  if (component.ends_with('.') || component.ends_with(' '))
    return fmt::format("{} eindigt op een punt of spatie", quote(component));
  for (char c : component)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view(":*?\"<>|").find(c) != std::string_view::npos)
      return fmt::format("{} bevat een teken dat Windows niet in een naam toelaat", quote(component));
  return {};
}

}  // namespace

std::string ArchiveNames::normal_form(std::string_view name) {
  std::string out;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t stop = std::min(name.find('/', start), name.size());
    std::string_view part = name.substr(start, stop - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = stop + 1;
  }
  return out;
}

std::string ArchiveNames::windows_hazard(std::string_view name) {
  for (std::size_t start = 0; start < name.size();) {
    std::size_t stop = std::min(name.find('/', start), name.size());
    if (std::string why = component_hazard(name.substr(start, stop - start)); !why.empty()) return why;
    start = stop + 1;
  }
  return {};
}

std::uint64_t ArchiveNames::hash(std::string_view text) const {
  // 0 marks an empty slot.
  std::uint64_t h = hash_(text);
  return h == 0 ? 1 : h;
}

ArchiveNames::Verdict ArchiveNames::add(std::string_view name) {
  Verdict verdict;
  const std::string normal = normal_form(name);
  if (normal.empty()) {
    verdict.refusal = "names no file";
    return verdict;
  }
  const std::uint64_t own = hash(normal);
  if (files_.contains(own)) {
    verdict.refusal = "another entry has the same name";
    return verdict;
  }
  if (folders_.contains(own)) {
    verdict.refusal = "is a file and also the folder of another entry";
    return verdict;
  }
  // Each folder above it, from the nearest: once one is known, so are all
  // above it, and they were checked against the files when they came.
  std::vector<std::uint64_t> fresh;
  for (std::size_t slash = normal.rfind('/'); slash != std::string::npos; slash = normal.rfind('/', slash - 1)) {
    std::string_view folder(normal.data(), slash);
    std::uint64_t h = hash(folder);
    if (folders_.contains(h)) break;
    if (files_.contains(h)) {
      verdict.refusal = fmt::format("its folder {} is a file of another entry", quote(folder));
      return verdict;
    }
    fresh.push_back(h);
    if (slash == 0) break;
  }
  verdict.warning = windows_hazard(normal);
  if (has_clash_in_case(normal) && verdict.warning.empty())
    verdict.warning = "verschilt alleen in hoofdletters van een andere naam";
  for (std::uint64_t h : fresh) folders_.insert(h);
  files_.insert(own);
  return verdict;
}

// Whether `normal`, with A-Z as a-z, is a file or folder before it, or one
// of its folders is a file. A name without capitals is its own folded form,
// already among the names as they are: the folded sets hold only the names
// that have capitals, and a lookup asks both. So a tree of lower-case names
// costs no more than its names.
bool ArchiveNames::has_clash_in_case(const std::string& normal) {
  const std::string lower = folded(normal);
  auto is_file = [&](std::uint64_t h) { return folded_files_.contains(h) || files_.contains(h); };
  auto is_folder = [&](std::uint64_t h) { return folded_folders_.contains(h) || folders_.contains(h); };
  const std::uint64_t own = hash(lower);
  bool clash = is_file(own) || is_folder(own);
  for (std::size_t slash = lower.rfind('/'); slash != std::string::npos; slash = lower.rfind('/', slash - 1)) {
    std::string_view folder(lower.data(), slash);
    std::uint64_t h = hash(folder);
    if (is_folder(h)) break;  // and so are all above it
    clash = clash || is_file(h);
    if (folder != std::string_view(normal.data(), slash)) folded_folders_.insert(h);
    if (slash == 0) break;
  }
  if (lower != normal) folded_files_.insert(own);
  return clash;
}

bool ArchiveNames::HashSet::contains(std::uint64_t hash) const {
  if (slots_.empty()) return false;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    if (slots_[at] == hash) return true;
    if (slots_[at] == 0) return false;
  }
}

void ArchiveNames::HashSet::insert(std::uint64_t hash) {
  // At most three slots in four used: short runs, and a few bytes per name.
  if (4 * (used_ + 1) > 3 * slots_.size()) {
    std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    used_ = 0;
    for (std::uint64_t h : old)
      if (h != 0) insert(h);
  }
  std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != 0 && slots_[at] != hash) at = (at + 1) & mask;
  if (slots_[at] == 0) ++used_;
  slots_[at] = hash;
}

}  // namespace arcela_core::format
