#include "window/report.h"

#include <algorithm>

#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include "window/probe.h"

namespace arcela::window {

namespace {

constexpr int kReportWidth = 700;
constexpr int kReportHeight = 400;
constexpr int kMargin = 10;
constexpr int kVerdictHeight = 40;

}  // namespace

ReportWindow::ReportWindow() : buffer_(std::make_unique<Fl_Text_Buffer>()), window_(kReportWidth, kReportHeight) {
  verdict_ = new Fl_Box(kMargin, kMargin, kReportWidth - 2 * kMargin, kVerdictHeight);
  // A box of its own colour, so that a new text repaints only the box.
  verdict_->box(FL_FLAT_BOX);
  verdict_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
  verdict_->labelfont(FL_HELVETICA_BOLD);
  int top = 2 * kMargin + kVerdictHeight;
  report_ = new Fl_Text_Display(kMargin, top, kReportWidth - 2 * kMargin, kReportHeight - top - kMargin);
  report_->buffer(buffer_.get());
  report_->textfont(FL_COURIER);
  report_->textsize(12);
  // A long line (a cause with a path in it) wraps rather than hiding its
  // end behind a scroll bar.
  report_->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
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
  // The verdict gets the lines its text needs, the report what is left.
  fl_font(verdict_->labelfont(), verdict_->labelsize());
  int text_w = verdict_->w() - 6, text_h = 0;
  fl_measure(text.c_str(), text_w, text_h, 0);
  int verdict_h = std::clamp(text_h + 4, kVerdictHeight, window_.h() / 2);
  if (verdict_h != verdict_->h()) {
    verdict_->size(verdict_->w(), verdict_h);
    int top = 2 * kMargin + verdict_h;
    report_->resize(report_->x(), top, report_->w(), window_.h() - top - kMargin);
    window_.init_sizes();
    window_.redraw();
  }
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
