#include "cmd/fingerprint.h"

#include <fmt/format.h>

#include "cmd/mod.h"
#include "crypto/checksum.h"
#include "stats.h"

namespace arcela::cmd::fingerprint {

namespace stats = arcela_core::stats;

arcela_core::Result<std::filesystem::path> FingerprintArgs::run(const Arguments& args) const {
  std::filesystem::path source = args.get_input_file(src_folder);
  fmt::print("Collecting file list from '{}'\n", source.string());
  auto list = TRY(stats::get_file_list(source));
  std::string base_name = TRY(Arguments::get_basename(source));
  std::filesystem::path output = args.get_output_file(base_name + ".csv");
  TRY(stats::write_file_list(output, list));
  std::string checksum = TRY(arcela_core::crypto::checksum::calculate_file_checksum(output));
  fmt::print("Fingerprint created: {} (MD5 checksum: {})\n", output.string(), checksum);
  return output;
}

}  // namespace arcela::cmd::fingerprint
