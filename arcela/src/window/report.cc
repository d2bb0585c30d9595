#include "window/report.h"

#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

#include "window/probe.h"

namespace arcela::window {

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 400;
constexpr int kMargin = 10;
constexpr int kVerdictHeight = 40;

}  // namespace

ReportWindow::ReportWindow() : buffer_(std::make_unique<Fl_Text_Buffer>()), window_(kWidth, kHeight) {
  verdict_ = new Fl_Box(kMargin, kMargin, kWidth - 2 * kMargin, kVerdictHeight);
  // A box of its own colour, so that a new text repaints only the box.
  verdict_->box(FL_FLAT_BOX);
  verdict_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
  verdict_->labelfont(FL_HELVETICA_BOLD);
  int top = 2 * kMargin + kVerdictHeight;
  report_ = new Fl_Text_Display(kMargin, top, kWidth - 2 * kMargin, kHeight - top - kMargin);
  report_->buffer(buffer_.get());
  report_->textfont(FL_COURIER);
  report_->textsize(12);
  window_.end();
  window_.resizable(report_);
}

ReportWindow::~ReportWindow() = default;

void ReportWindow::start(const std::string& name, const std::string& text) {
  title_ = "Controle van " + name;
  window_.copy_label(title_.c_str());
  buffer_->text("");
  verdict_->labelcolor(FL_FOREGROUND_COLOR);
  status(text);
  window_.show();
}

void ReportWindow::status(const std::string& text) {
  probe::note("status", text);
  verdict_->copy_label(text.c_str());
  verdict_->redraw();
}

void ReportWindow::finish(bool passed, const std::string& verdict, const std::string& report) {
  verdict_->labelcolor(passed ? fl_rgb_color(0, 110, 0) : fl_rgb_color(180, 0, 0));
  status(verdict);
  buffer_->text(report.c_str());
  // Shown again if it was closed meanwhile: the verdict is what was asked for.
  window_.show();
}

}  // namespace arcela::window
