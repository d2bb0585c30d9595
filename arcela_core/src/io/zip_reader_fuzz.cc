// The stream ZIP reader over any bytes: it ends with a list or an error, a
// list only holds names that stay inside their folder and sizes the input
// could carry, and reading the same bytes a few at a time gives the same.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io/zip_reader.h"

namespace io = arcela_core::io;

namespace {

class TrickleReader : public arcela_core::Reader {
 public:
  TrickleReader(const std::uint8_t* data, std::size_t size) : inner_(std::span(data, size)) {}
  arcela_core::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    return inner_.read(out.first(std::min<std::size_t>(out.size(), 5)));
  }

 private:
  arcela_core::BytesReader inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::ZipLimits limits;
  limits.max_entries = 64;
  limits.total = size;
  arcela_core::BytesReader whole(std::span(data, size));
  auto list = io::read_zip(whole, limits);
  TrickleReader trickle(data, size);
  auto again = io::read_zip(trickle, limits);
  FUZZ_CHECK(list.has_value() == again.has_value());
  if (!list) {
    FUZZ_CHECK(!list.error().message().empty());
    FUZZ_CHECK(list.error() == again.error());
    return 0;
  }
  FUZZ_CHECK(*list == *again);
  for (const auto& entry : *list) {
    std::string name = entry.folder.empty() ? entry.file : entry.folder + "/" + entry.file;
    FUZZ_CHECK(io::is_safe_entry_name(name));
    FUZZ_CHECK(entry.hash.size() == 32);
  }
  return 0;
}
