// Lower-case hexadecimal text for byte strings that travel as text (session
// key, object key, signature): two digits per byte, high nibble first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace arcela_core {

using Bytes = std::vector<std::uint8_t>;

/// Encodes `bytes` as lower-case hexadecimal.
std::string hex_encode(std::span<const std::uint8_t> bytes);

/// Decodes hexadecimal text of either case. Errors: "Odd number of digits";
/// "Invalid character 'c' at position n" for the first other character.
Result<Bytes> hex_decode(std::string_view text);

}  // namespace arcela_core
