// A comparison as JSON, for the commands that print one with -j/--json. Kept
// apart from compare.h so that only the files that write JSON take in the
// JSON library.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tree/compare.h"

namespace arcela::compare_json {

using arcela_core::tree::compare::Comparison;

/// The lists (without "unmodified") and the counts.
nlohmann::json to_json(const Comparison& comparison);
/// Only the counts.
nlohmann::json to_json_summary(const Comparison& comparison);

/// `value` as the text a command prints, indented by two: every text (key or
/// value) that is not UTF-8, such as a name from a file list made on
/// another system, written with each stray byte as \xNN (escape_non_utf8),
/// where the JSON library would fail.
std::string dump(const nlohmann::json& value);

}  // namespace arcela::compare_json
