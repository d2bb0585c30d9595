#include "format/zip_names.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/text.h"

namespace arcela_core::format {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether `text` (UTF-8) is below U+0300, where the combining marks begin:
// such a text is its own NFC, as nothing there decomposes or composes. So
// most Latin names need no normalising.
bool is_nfc_below_combining_marks(std::string_view text) {
  while (!text.empty()) {
    auto c = next_code_point(text);
    if (!c || c->value >= 0x300) return false;
    text.remove_prefix(c->length);
  }
  return true;
}

// `text` through utf8proc with `options`; as it is when utf8proc cannot
// (the names are UTF-8 already, so only memory can run out).
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                         static_cast<utf8proc_ssize_t>(text.size()), &out,
                                         static_cast<utf8proc_option_t>(options));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (length < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

// Device names Windows reserves in every folder, with any extension.
bool is_reserved(std::string_view component) {
  std::string base = ascii_lower(component.substr(0, std::min(component.find('.'), component.size())));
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

std::string ArchiveNames::component_refusal(std::string_view name) {
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t stop = std::min(name.find('/', start), name.size());
    std::string_view part = name.substr(start, stop - start);
    if (part.empty()) return "has an empty component";
    // make names the files of the source folder "." so: "./a.txt".
    const bool leading_dot = part == "." && start == 0 && stop < name.size();
    if ((part == "." && !leading_dot) || part == "..") return fmt::format("has a {} component", quote(part));
    if (part.size() > kMaxComponent)
      return fmt::format("has a component of {} bytes, more than {}", part.size(), kMaxComponent);
    start = stop + 1;
  }
  return {};
}

// Neither form joins or splits at a "/": it is a starter that nothing
// composes with, and no character folds to one.
std::string ArchiveNames::composed(std::string_view name) {
  if (is_nfc_below_combining_marks(name)) return std::string(name);
  return mapped(name, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

std::string ArchiveNames::folded(std::string_view name) {
  if (is_ascii(name)) return ascii_lower(name);
  return mapped(name, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

std::uint64_t ArchiveNames::hash(std::string_view text) const {
  // 0 marks an empty slot.
  std::uint64_t h = hash_(text);
  return h == 0 ? 1 : h;
}

// The folders of a name, from the nearest, and their hashes, each taken
// when it is first asked for: most names stop at their nearest folder.
class ArchiveNames::Folders {
 public:
  Folders(const ArchiveNames& names, std::string_view text) : names_(names), text_(text) {
    for (std::size_t slash = text.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = text.rfind('/', slash - 1))
      ends_.push_back(slash);
    hashes_.assign(ends_.size(), 0);
  }
  std::string_view text() const { return text_; }
  std::size_t count() const { return ends_.size(); }
  std::string_view folder(std::size_t i) const { return text_.substr(0, ends_[i]); }
  std::uint64_t hash(std::size_t i) {
    if (hashes_[i] == 0) hashes_[i] = names_.hash(folder(i));
    return hashes_[i];
  }
  std::uint64_t own() {
    if (own_ == 0) own_ = names_.hash(text_);
    return own_;
  }

 private:
  const ArchiveNames& names_;
  std::string_view text_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint64_t> hashes_;
  std::uint64_t own_ = 0;
};

ArchiveNames::Verdict ArchiveNames::add(std::string_view name) {
  Verdict verdict;
  verdict.refusal = component_refusal(name);
  if (!verdict.refusal.empty()) return verdict;
  if (name.starts_with("./")) name.remove_prefix(2);  // the one "." it may have names no folder
  Folders exact(*this, name);
  if (files_.contains(exact.own())) {
    verdict.refusal = "another entry has the same name";
    return verdict;
  }
  if (folders_.contains(exact.own())) {
    verdict.refusal = "is a file and also the folder of another entry";
    return verdict;
  }
  // Each folder above it, from the nearest: once one is known, so are all
  // above it, and they were checked against the files when they came.
  std::size_t fresh = 0;
  for (; fresh < exact.count(); ++fresh) {
    std::uint64_t h = exact.hash(fresh);
    if (folders_.contains(h)) break;
    if (files_.contains(h)) {
      verdict.refusal = fmt::format("its folder {} is a file of another entry", quote(exact.folder(fresh)));
      return verdict;
    }
  }
  // Both forms are always looked up, as each notes the name for those after it.
  verdict.warning = windows_hazard(name);
  std::string composed_name;  // only when it differs: most names are their own NFC
  if (!is_nfc_below_combining_marks(name)) composed_name = composed(name);
  const bool composed_twin = has_twin(composed_, composed_name.empty() ? name : composed_name, exact);
  const bool folded_twin = has_twin(folded_, folded(name), exact);
  if (verdict.warning.empty() && composed_twin)
    verdict.warning = "is na Unicode-normalisatie (NFC) gelijk aan een andere naam";
  else if (verdict.warning.empty() && folded_twin)
    verdict.warning = "verschilt alleen in hoofdletters van een andere naam";
  for (std::size_t i = 0; i < fresh; ++i) folders_.insert(exact.hash(i));
  files_.insert(exact.own());
  return verdict;
}

// Whether `key`, the name in one form, is a file or folder before it in
// that form, or one of its folders is a file. A name that is its own form
// is already among the names as they are: a form's sets hold only the
// names that differ from it, and a lookup asks both. So a tree of plain
// lower-case ASCII names costs no more than its names.
bool ArchiveNames::has_twin(Form& form, std::string_view key, Folders& exact) {
  const bool same = key == exact.text();
  std::optional<Folders> own;
  Folders& keyed = same ? exact : own.emplace(*this, key);
  auto is_file = [&](std::uint64_t h) { return form.files.contains(h) || files_.contains(h); };
  auto is_folder = [&](std::uint64_t h) { return form.folders.contains(h) || folders_.contains(h); };
  bool twin = is_file(keyed.own()) || is_folder(keyed.own());
  // A form keeps the name's "/" where they were, so folder i of one is
  // folder i of the other.
  for (std::size_t i = 0; i < keyed.count() && i < exact.count(); ++i) {
    std::uint64_t h = keyed.hash(i);
    if (is_folder(h)) break;  // and so are all above it
    twin = twin || is_file(h);
    if (!same && keyed.folder(i) != exact.folder(i)) form.folders.insert(h);
  }
  if (!same) form.files.insert(keyed.own());
  return twin;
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
