// The logo that the window shows as its icon: logo.png (128 x 128 RGBA),
// built into the executable by tools/embed.cmake.
#pragma once

#include <cstddef>

namespace arcela::window {

extern const unsigned char kLogoPng[];
extern const std::size_t kLogoPngSize;

}  // namespace arcela::window
