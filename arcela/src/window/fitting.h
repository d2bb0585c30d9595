// Widgets that show the whole of their text in a place of fixed size: the
// largest letter size at which it fits. The window has one size, so a text
// longer than a line would otherwise be cut at its edge.
#pragma once

#include <string>

#include <FL/Fl_Box.H>
#include <FL/Fl_Output.H>

namespace arcela::window {

/// A label wrapped at the box's width, in the largest size from the
/// toolkit's usual one down to kSmallest at which all its lines fit the
/// box; below that it is cut, and its tooltip holds the whole.
class FittingLabel : public Fl_Box {
 public:
  static constexpr int kSmallest = 9;
  FittingLabel();
  /// Shows `text` (none when empty).
  void text(const std::string& text);
  void draw() override;
};

/// A read-only field whose text is `sample` long at most (a session key:
/// 64 digits), in a monospaced font at the largest size at which `sample`
/// fits the field.
class FittingOutput : public Fl_Output {
 public:
  FittingOutput(const char* label, std::string sample);
  void draw() override;

 private:
  std::string sample_;
};

}  // namespace arcela::window
