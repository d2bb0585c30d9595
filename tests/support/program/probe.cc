/*
 * Flattens the nested widget tree into a list whose entries carry their own screen position, then
 * looks up tabs in that list by label.
 */
#include "probe.h"

using json = nlohmann::json;

namespace testing_support {

namespace {

// A window's own place is on the screen; every widget in it lies at the
// window's place plus its own.
void flatten(const json& node, int window_x, int window_y, std::vector<json>& out) {
  json copy = node;
  copy.erase("children");
  bool window = node["kind"] == "window";
  // With a window at x 100, a widget at x 10 gets screen_x 110. The recursion hands the window's
  // place down unchanged, so a nested widget's place counts from the window, not from its parent.
  copy["screen_x"] = window ? node["x"].get<int>() : window_x + node["x"].get<int>();
  copy["screen_y"] = window ? node["y"].get<int>() : window_y + node["y"].get<int>();
  out.push_back(copy);
  if (node.contains("children"))
    for (const json& child : node["children"]) flatten(child, window_x, window_y, out);
}

}  // namespace

std::vector<json> probe_widgets(const json& tree) {
  std::vector<json> out;
  for (const json& w : tree["windows"]) flatten(w, w["x"].get<int>(), w["y"].get<int>(), out);
  return out;
}

// A tab's place counts from its group: group at 110, tab at 5 and 41 wide give 110 + 5 + 20 = 135.
// The first match wins.
std::optional<std::pair<int, int>> tab_point(const std::vector<json>& widgets, const std::string& title) {
  for (const json& w : widgets)
    if (w["kind"] == "tabs")
      for (const json& t : w["titles"])
        if (t["label"] == title)
          return std::pair{w["screen_x"].get<int>() + t["x"].get<int>() + t["w"].get<int>() / 2,
                           w["screen_y"].get<int>() + t["y"].get<int>() + t["h"].get<int>() / 2};
  return std::nullopt;
}

}  // namespace testing_support
