// The legacy fingerprint parser over any file: it ends with a list or an
// error, and every entry it gives comes from a file line of the input.
#include <cstdint>
#include <string>

#include "tree/fingerprint_source.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = arcela_core::stats::read_legacy_fingerprint(fuzz_support::scratch_file(data, size));
  if (!list) {
    FUZZ_CHECK(list.error().message() == "stream did not contain valid UTF-8");
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  // Each entry takes its own line: at most one per line of the input.
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(list->size() <= lines);
  for (const auto& entry : *list) {
    FUZZ_CHECK(!entry.hash.empty() && text.find(entry.hash) != std::string::npos);
    FUZZ_CHECK(entry.hash != std::string(32, '0'));
    FUZZ_CHECK(!entry.file.empty());
  }
  return 0;
}
