// A comparison as JSON, for the commands that print one with -j/--json. Kept
// apart from compare.h so that only the files that write JSON take in the
// JSON library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tree/compare.h"

namespace arcela::compare_json {

using arcela_core::tree::compare::Comparison;

/// The lists (without "unmodified") and the counts.
nlohmann::json to_json(const Comparison& comparison);
/// Only the counts.
nlohmann::json to_json_summary(const Comparison& comparison);

}  // namespace arcela::compare_json
