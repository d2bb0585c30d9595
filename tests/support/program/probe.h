// The window's widget tree as its test probe prints it (F12 with
// ARCELA_TEST_PROBE set), read the same way by the Linux and the wine tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

/// Every widget of every window of `tree` (the probe's "windows" event),
/// depth first, each with its place on the screen as "screen_x" and
/// "screen_y" and without its children.
std::vector<nlohmann::json> probe_widgets(const nlohmann::json& tree);

/// The screen point in the middle of the tab titled `title`, if a tab
/// group among `widgets` has one.
std::optional<std::pair<int, int>> tab_point(const std::vector<nlohmann::json>& widgets, const std::string& title);

}  // namespace testing_support
