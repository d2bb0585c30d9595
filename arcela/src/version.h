// The program's name, version, maker and build target, as shown to users.
#pragma once

#include <string>

#include "version_number.h"

namespace arcela {

/// The project's VERSION in CMakeLists.txt, the one place it is stated.
inline constexpr const char* kVersion = ARCELA_VERSION;
inline constexpr const char* kDescription = "Tool voor het Online Platform van Merovia";
/// The platform's production base URL, the default of HOST.
inline constexpr const char* kDefaultHost = "https://platform.merovia.nl/";

/// The maker's notice with the current year of the local clock.
std::string maker_notice();

/// Operating system and architecture of the build target, e.g. "linux x86_64".
std::string build_platform();

}  // namespace arcela
