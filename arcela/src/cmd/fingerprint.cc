#include "cmd/fingerprint.h"

#include <fmt/format.h>

#include "crypto/checksum.h"
#include "format/csv.h"
#include "base/progress.h"
#include "tree/stats.h"
#include "system/path.h"

namespace arcela::cmd::fingerprint {

namespace tree = arcela_core::tree;
namespace format = arcela_core::format;

namespace {

// The folder's file list; its files are counted on a terminal as they are read.
arcela_core::Result<format::FileList> list_counted(const std::filesystem::path& source, unsigned threads) {
  arcela_core::progress::TallyShow reading(arcela_core::progress::error_is_terminal());
  return tree::get_file_list(source, threads, reading.tally());
}

}  // namespace

// The run's text is "Done": the lines printed on the way name the file.
const Row<FingerprintArgs> FingerprintArgs::row = {
    "fingerprint", "Genereer een fingerprint van een directory",
    [](Options& options, FingerprintArgs& into) {
      options.required("SRC_FOLDER", into.src_folder, "directory waar de fingerprint van gemaakt moet worden");
    },
    [](const FingerprintArgs& command, const Arguments& args) -> arcela_core::Result<std::string> {
      TRY(command.run(args));
      return std::string("Done");
    },
};

arcela_core::Result<std::filesystem::path> FingerprintArgs::run(const Arguments& args) const {
  std::filesystem::path source = args.input_folder / src_folder;
  arcela_core::progress::line("Collecting file list from '{}'", source);
  // The output folder before the walk, which takes a while for a large tree.
  if (auto base_name = Arguments::get_basename(source))
    TRY(check_output_folder(args.get_output_file(*base_name + ".csv")));
  auto list = TRY(list_counted(source, args.threads));
  std::string base_name = TRY(Arguments::get_basename(source));
  TRY(args.check_output_name(base_name + ".csv"));
  std::filesystem::path output = args.get_output_file(base_name + ".csv");
  TRY(arcela_core::format::write_file_list(output, list));
  std::string checksum = TRY(arcela_core::crypto::checksum::calculate_file_checksum(output));
  arcela_core::progress::line("Fingerprint created: {} (MD5 checksum: {})", output, checksum);
  return output;
}

}  // namespace arcela::cmd::fingerprint
