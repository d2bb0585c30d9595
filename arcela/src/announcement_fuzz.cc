// The announcement reader over any file: a record it reads, written and read
// again, is the same record, and writing that gives the same bytes.
#include <cstdint>
#include <string>

#include "announcement.h"
#include "fuzz_support.h"

using arcela::announcement::Announcement;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = Announcement::read(fuzz_support::scratch_file(data, size));
  if (!read) {
    FUZZ_CHECK(!read.error().message().empty());
    return 0;
  }
  const auto first = fuzz_support::scratch_path("first.json");
  FUZZ_CHECK(read->write(first).has_value());
  auto again = Announcement::read(first);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *read);
  const auto second = fuzz_support::scratch_path("second.json");
  FUZZ_CHECK(again->write(second).has_value());
  FUZZ_CHECK(fuzz_support::file_content(first) == fuzz_support::file_content(second));
  // The compact form is made from the record alone.
  FUZZ_CHECK(again->compact() == read->compact());
  return 0;
}
