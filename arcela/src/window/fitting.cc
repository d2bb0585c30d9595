#include "window/fitting.h"

#include <FL/Fl.H>

// Last: it brings Xlib, whose Status macro would clash with the error module.
#include <FL/fl_draw.H>
#undef Status

#include "window/components.h"

namespace arcela::window {

namespace {

// Letter sizes are measured only while drawing: the toolkit knows its fonts
// once the display is open.
bool fits(const char* text, Fl_Font font, int size, int w, int h) {
  fl_font(font, size);
  int text_w = w, text_h = 0;
  fl_measure(text, text_w, text_h, 0);
  return text_w <= w && text_h <= h;
}

}  // namespace

FittingLabel::FittingLabel() : Fl_Box(0, 0, 0, 0) {
  align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
}

void FittingLabel::text(const std::string& text) {
  copy_label(text.empty() ? nullptr : text.c_str());
  copy_tooltip(text.empty() ? nullptr : text.c_str());
  labelsize(FL_NORMAL_SIZE);
  // The box draws no background of its own.
  if (parent()) parent()->redraw();
  else redraw();
}

void FittingLabel::draw() {
  if (label()) {
    // Inside a box without a frame a label keeps 3 pixels from either side.
    int size = FL_NORMAL_SIZE;
    while (size > kSmallest && !fits(label(), labelfont(), size, w() - 6, h())) --size;
    labelsize(size);
  }
  Fl_Box::draw();
}

FittingOutput::FittingOutput(const char* label, std::string sample)
    : Fl_Output(0, 0, 0, 0, label), sample_(std::move(sample)) {
  color(components::output_color());
  textfont(FL_COURIER);
}

void FittingOutput::draw() {
  // The text starts a pixel inside the frame; one more for the cursor.
  int room = w() - Fl::box_dw(box()) - 2;
  int size = FL_NORMAL_SIZE;
  while (size > 6 && !fits(sample_.c_str(), textfont(), size, room, h())) --size;
  textsize(size);
  Fl_Output::draw();
}

}  // namespace arcela::window
