// The announcement ("aanmeldbericht"): the record that ties a depot object,
// its file list and its wrapped session key together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arcela::announcement {

struct Announcement {
  std::string BASE_NAME;
  std::string CERTIFICAAT;
  std::string CHECKSUM;
  std::string DEPOT;
  std::uint64_t FILE_COUNT = 0;
  std::string FINGERPRINT;
  std::string KEY;
  std::vector<std::string> SUSPECTS;
  std::string TIME;
  std::string VERSION;
  std::string PLATFORM;

  bool operator==(const Announcement&) const = default;
};

}  // namespace arcela::announcement
