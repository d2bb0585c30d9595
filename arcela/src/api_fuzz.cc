// The depot-data reply of the platform: any body gives depot data or an
// error, and depot data written back as JSON reads as the same record.
#include <cstdint>
#include <string>

#include "api.h"
#include "fuzz_support.h"
#include "json.h"

using arcela::api::MakeResponse;

namespace {

std::string as_json(const MakeResponse& r) {
  std::string out = "{\"DEPOT\":";
  arcela::json::append_quoted(out, r.DEPOT);
  out += ",\"KEY\":";
  arcela::json::append_quoted(out, r.KEY);
  out += ",\"CERTIFICAAT\":";
  arcela::json::append_quoted(out, r.CERTIFICAAT);
  out += '}';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto parsed = arcela::api::parse_depot_data(body);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty() || !parsed.error().causes().empty() ||
               body.find("ERROR") != std::string::npos);
    return 0;
  }
  auto again = arcela::api::parse_depot_data(as_json(*parsed));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->DEPOT == parsed->DEPOT && again->KEY == parsed->KEY &&
             again->CERTIFICAAT == parsed->CERTIFICAAT);
  return 0;
}
