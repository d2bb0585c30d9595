#include "cmd/diff.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "compare_json.h"
#include "tree/fingerprint_source.h"
#include "base/progress.h"
#include "base/text.h"
#include "system/path.h"

namespace arcela::cmd::diff {

namespace tree = arcela_core::tree;
namespace format = arcela_core::format;
using arcela_core::Result;

namespace {

// One side read and reduced before the other is read, so that only one
// side's full list is held at a time.
Result<compare::Side> read_side(const Arguments& args, const std::filesystem::path& path, const std::string& prefix) {
  format::FileList list = TRY(read_fingerprint(args, path));
  if (list.size() > compare::kMaxEntries) return arcela_core::fail("Too many entries in " + arcela_core::system::path_text(path));
  format::prepend_prefix(list, prefix);
  return compare::Side(std::move(list));
}

// A side as read_fingerprint of the core reads it; a folder's files are
// counted on a terminal while they are read.
Result<format::FileList> read_counted(const std::filesystem::path& path, unsigned threads) {
  arcela_core::progress::TallyShow reading(arcela_core::progress::error_is_terminal());
  return tree::read_fingerprint(path, threads, reading.tally());
}

}  // namespace

Result<format::FileList> read_fingerprint(const Arguments& args, const std::filesystem::path& path) {
  format::FileList list = TRY(read_counted(args.input_folder / path, args.threads));
  std::string prefix = compare::strip_common_prefix(list);
  if (!prefix.empty()) arcela_core::progress::line("   stripping common prefix: {}", prefix);
  return list;
}

Result<DiffResult> DiffArgs::run(const Arguments& args) const {
  compare::Side old_side = TRY(read_side(args, old_fp, old_prefix));
  compare::Side new_side = TRY(read_side(args, new_fp, new_prefix));
  return DiffResult{compare::compare(old_side, new_side)};
}

const Row<DiffArgs> DiffArgs::row = {
    "diff", "vergelijk twee fingerprints",
    [](Options& options, DiffArgs& into) {
      options.required("OLD_FP", into.old_fp, "oude fingerprint")
          .required("NEW_FP", into.new_fp, "nieuwe fingerprint (optioneel een directory)")
          .flag("-j,--json", into.json, "gebruik JSON voor het resultaat")
          .flag("--exit-code", into.exit_code, "eindig met code 1 als de fingerprints verschillen, anders met 0")
          .option("--old-prefix", into.old_prefix, "OLD_PREFIX", "File names prefix for old file list")
          .option("--new-prefix", into.new_prefix, "NEW_PREFIX", "File names prefix for new file list");
    },
    nullptr,
    // JSON in full at level debug (one -v), in summary at every other level.
    // With --exit-code a run whose sides differ ends with 1, its report
    // printed all the same.
    [](const DiffArgs& command, const Arguments& args) -> Result<Reply> {
      DiffResult result = TRY(command.run(args));
      Reply reply{.exit_code = command.exit_code && !result.same() ? 1 : 0};
      if (!command.json) {
        reply.text = "\nFingerprints vergeleken:\n" + result.text();
        return reply;
      }
      bool debug = args.verbosity.verbose - args.verbosity.quiet == 1;
      try {
        reply.text = compare_json::dump(debug ? result.to_json() : result.to_json_summary());
      } catch (const nlohmann::json::exception& e) {
        return arcela_core::fail(e.what());
      }
      return reply;
    },
};

nlohmann::json DiffResult::to_json() const { return compare_json::to_json(*this); }

nlohmann::json DiffResult::to_json_summary() const { return compare_json::to_json_summary(*this); }

}  // namespace arcela::cmd::diff
