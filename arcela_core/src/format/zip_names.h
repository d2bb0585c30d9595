// The file names of one archive as an extractor meets them: after "."
// components and doubled "/" are dropped, two entries of one name would
// leave only the second, and a name that is both a file and the folder of
// another cannot be extracted at all. Names that Windows cannot hold (CON
// and the other reserved names, a final dot or space, one of :*?"<>| or a
// control character) or that differ only in letter case are legal where the
// archive was made, but a notary on Windows would lose or merge them.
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

class ArchiveNames {
 public:
  struct Verdict {
    std::string refusal;  ///< why the name cannot stand beside those before; empty when it can
    std::string warning;  ///< why Windows would lose it, in the report's Dutch; empty when it would not
  };

  /// Takes the next file name (already known to stay inside its folder).
  Verdict add(std::string_view name);

  /// The name with "." components and empty ones dropped.
  static std::string normal_form(std::string_view name);
  /// Why Windows could not hold `name` as it is (in Dutch), or empty.
  static std::string windows_hazard(std::string_view name);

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

  std::uint64_t hash(std::string_view text) const;
  bool has_clash_in_case(const std::string& normal);

  KeyedHash hash_;
  HashSet files_, folders_;                // the names as they are
  HashSet folded_files_, folded_folders_;  // those with capitals, with A-Z as a-z
};

}  // namespace arcela_core::format
