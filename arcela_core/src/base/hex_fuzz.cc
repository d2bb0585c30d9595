// The hexadecimal codec: decoding text of either case and encoding again
// gives the text in lower case; any bytes encode and decode back.
#include <cctype>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "base/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto bytes = arcela_core::hex_decode(text);
  if (bytes) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(arcela_core::hex_encode(*bytes) == lower);
  } else if (size % 2) {
    FUZZ_CHECK(bytes.error().message() == "Odd number of digits");
  } else {
    FUZZ_CHECK(bytes.error().message().starts_with("Invalid character '"));
  }
  auto back = arcela_core::hex_decode(arcela_core::hex_encode(std::span(data, size)));
  FUZZ_CHECK(back.has_value() && *back == arcela_core::Bytes(data, data + size));
  return 0;
}
