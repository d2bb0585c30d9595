// A lookup for the unit tests that build a tab in a window of their own;
// kept out of the program, which never searches its widgets by label.
#pragma once

#include <string_view>

#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>

namespace arcela::window::probe {

/// The first widget below `root`, depth first, whose label is `label`.
inline Fl_Widget* find_widget(Fl_Group* root, std::string_view label) {
  for (int i = 0; i < root->children(); ++i) {
    Fl_Widget* child = root->child(i);
    if (child->label() && child->label() == label) return child;
    if (auto* group = child->as_group())
      if (Fl_Widget* found = find_widget(group, label)) return found;
  }
  return nullptr;
}

}  // namespace arcela::window::probe
