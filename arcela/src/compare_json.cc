/*
 * Turns a comparison into a JSON object, holding either the path lists themselves or just their
 * sizes.
 */
#include "compare_json.h"

#include <nlohmann/json.hpp>

namespace arcela::compare_json {

nlohmann::json to_json(const Comparison& c) {
  // Every inner pair starts with a string, so the braces make an object, to which verify adds
  // "unmodified".
  return {{"added", c.added},          {"growth", c.growth},          {"modified", c.modified},
          {"moved", c.moved},          {"new_count", c.new_count()}, {"old_count", c.old_count()},
          {"removed", c.removed}};
}

nlohmann::json to_json_summary(const Comparison& c) {
  return {{"added", c.added.size()},     {"growth", c.growth},           {"modified", c.modified.size()},
          {"moved", c.moved.size()},     {"new_count", c.new_count()},   {"old_count", c.old_count()},
          {"removed", c.removed.size()}, {"unmodified", c.unmodified_count()}};
}

}  // namespace arcela::compare_json
