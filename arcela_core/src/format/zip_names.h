// The file names of one archive as an extractor meets them: two entries of
// one name would leave only the second, and a name that is both a file and
// the folder of another cannot be extracted at all. Every name is what make
// writes: components joined by single "/", none empty, "." or ".." (but for
// a first ".", which make writes for the source folder "." and extractors
// drop), none longer than 255 bytes (no file system holds a longer one).
//
// Names that Windows cannot hold (CON and the other reserved names, a final
// dot or space, one of :*?"<>| or a control character), names that are one
// name after Unicode normalisation (NFC: macOS and some extractors merge
// them) and names that differ only in letter case, by Unicode's full case
// folding, are legal where the archive was made, but a notary on another
// system would lose or merge them: they are warned of.
//
// Names are kept as 64-bit keyed hashes, a few per entry, so that memory
// follows the entry count and not the names' length; two different names
// meet in one hash with a chance of about n^2 / 2^64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/keyed_hash.h"

namespace arcela_core::format {

/// The longest name component, in bytes, an archive name may have.
inline constexpr std::size_t kMaxComponent = 255;

class ArchiveNames {
 public:
  struct Verdict {
    std::string refusal;  ///< why the name cannot stand beside those before; empty when it can
    std::string warning;  ///< why another system would lose it, in the report's Dutch; empty when it would not
  };

  /// Takes the next file name (already known to stay inside its folder and
  /// to be UTF-8). Refusals: "has an empty component", "has a \".\"
  /// component", "has a \"..\" component", "has a component of N bytes, more
  /// than 255", "another entry has the same name", "is a file and also the
  /// folder of another entry", "its folder \"p/a\" is a file of another
  /// entry". Warnings: windows_hazard's, then "is na Unicode-normalisatie
  /// (NFC) gelijk aan een andere naam", then "verschilt alleen in
  /// hoofdletters van een andere naam".
  Verdict add(std::string_view name);

  /// Why `name`'s components break the rules above (in English), or empty.
  static std::string component_refusal(std::string_view name);
  /// The name with "." components and empty ones dropped.
  static std::string normal_form(std::string_view name);
  /// Why Windows could not hold `name` as it is (in Dutch), or empty.
  static std::string windows_hazard(std::string_view name);
  /// `name` in Unicode's NFC, and with full case folding then NFC: the forms
  /// in which two names are one ("/" stays where it was in both).
  static std::string composed(std::string_view name);
  static std::string folded(std::string_view name);

 private:
  // An open-addressing set of hashes; 0 marks an empty slot.
  class HashSet {
   public:
    bool contains(std::uint64_t hash) const;
    void insert(std::uint64_t hash);

   private:
    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
  };
  // The names in one form (composed or folded): only those that differ from
  // the names as they are, which the exact sets hold already.
  struct Form {
    HashSet files, folders;
  };
  class Folders;

  std::uint64_t hash(std::string_view text) const;
  bool has_twin(Form& form, std::string_view key, Folders& exact);

  KeyedHash hash_;
  HashSet files_, folders_;  // the names as they are
  Form composed_, folded_;
};

}  // namespace arcela_core::format
