// The window that shows a verification: the verdict on top (the counter
// while it runs) and the report below it, scrollable and selectable.
#pragma once

#include <memory>
#include <string>

#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

// Their header brings Xlib, whose Status macro would clash with the error module.
class Fl_Text_Buffer;
class Fl_Text_Display;

namespace arcela::window {

class ReportWindow {
 public:
  ReportWindow();
  ~ReportWindow();
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  /// Shows the window (again) for a new verification of `name`, with
  /// `status` on top and no report yet.
  void start(const std::string& name, const std::string& status);
  /// The line on top: the counter, then the verdict.
  void status(const std::string& text);
  /// The verdict, in green when the deposit passed and red otherwise,
  /// and the report below it; the window shows again if it was closed.
  void finish(bool passed, const std::string& verdict, const std::string& report);

 private:
  std::unique_ptr<Fl_Text_Buffer> buffer_;  // before the window: its display uses the buffer to the end
  Fl_Double_Window window_;
  Fl_Box* verdict_;
  Fl_Text_Display* report_;
  std::string title_;
};

}  // namespace arcela::window
