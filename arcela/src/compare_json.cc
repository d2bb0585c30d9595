/*
 * Turns a comparison into JSON, with whole lists or only their sizes, and any JSON value into
 * text, escaping strings first because the library's dump throws on invalid UTF-8.
 */
#include "compare_json.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace arcela::compare_json {

// The unmodified count is absent here, unlike in the summary; verify's report adds it under the
// same key.
nlohmann::json to_json(const Comparison& c) {
  return {{"added", c.added},          {"growth", c.growth},          {"modified", c.modified},
          {"moved", c.moved},          {"new_count", c.new_count()}, {"old_count", c.old_count()},
          {"removed", c.removed}};
}

nlohmann::json to_json_summary(const Comparison& c) {
  return {{"added", c.added.size()},     {"growth", c.growth},           {"modified", c.modified.size()},
          {"moved", c.moved.size()},     {"new_count", c.new_count()},   {"old_count", c.old_count()},
          {"removed", c.removed.size()}, {"unmodified", c.unmodified_count()}};
}

namespace {

// A copy of `value` with every text UTF-8.
nlohmann::json valid(const nlohmann::json& value) {
  if (value.is_string()) return arcela_core::escape_non_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(valid(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // Keys are escaped like values, since dump rejects invalid UTF-8 in either.
    for (const auto& [key, item] : value.items()) out[arcela_core::escape_non_utf8(key)] = valid(item);
    return out;
  }
  // Numbers, booleans and null hold no text, so they pass unchanged.
  return value;
}

}  // namespace

std::string dump(const nlohmann::json& value) { return valid(value).dump(2); }

}  // namespace arcela::compare_json
