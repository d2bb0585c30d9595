// read_csv over any file: a list it reads, written with write_file_list and
// read back, is the same list.
#include <cstdint>

#include "fuzz_support.h"
#include "format/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = arcela_core::format::read_csv(fuzz_support::scratch_file(data, size));
  if (!list) {
    FUZZ_CHECK(list.error().message().starts_with("CSV error: record ") ||
               list.error().message().ends_with(")"));
    return 0;
  }
  const auto copy = fuzz_support::scratch_path("copy.csv");
  FUZZ_CHECK(arcela_core::format::write_file_list(copy, *list).has_value());
  auto again = arcela_core::format::read_csv(copy);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *list);
  return 0;
}
