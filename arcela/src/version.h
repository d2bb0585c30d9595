// The program's name, version, maker and build target, as shown to users.
#pragma once

#include <string>

namespace arcela {

inline constexpr const char* kVersion = "2.0.6";
inline constexpr const char* kDescription = "Tool voor het Online Platform van Merovia";
/// The platform's production base URL, the default of HOST.
inline constexpr const char* kDefaultHost = "https://platform.merovia.nl/";

/// The maker's notice with the current year of the local clock.
std::string maker_notice();

/// Operating system and architecture of the build target, e.g. "linux x86_64".
std::string build_platform();

}  // namespace arcela
