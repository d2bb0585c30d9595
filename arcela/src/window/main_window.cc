#include "window/main_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Tabs.H>
#include <FL/fl_ask.H>

#include "window/background.h"
#include "window/cert.h"
#include "window/display.h"
#include "window/fatal.h"
#include "window/licentiegever.h"
#include "window/logo.h"
#include "window/notaris.h"
#include "window/probe.h"
#include "version.h"

namespace arcela::window {

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 225;
// Height of the strip above the pages where the tab titles are drawn.
constexpr int kTabStrip = 30;

void set_colours() {
  Fl::background(240, 240, 240);
  Fl::background2(255, 255, 255);
  Fl::foreground(0, 0, 0);
}

void set_icon(Fl_Double_Window& window) {
  Fl_PNG_Image logo("logo.png", kLogoPng, static_cast<int>(kLogoPngSize));
  if (logo.fail() || logo.w() <= 0) fatal("Failed to load logo");
  window.icon(&logo);  // the window keeps a copy
}

// Closing the main window ends the program, also while a report window
// is open: the event loop runs as long as any window shows.
void close_all(Fl_Widget*, void*) {
  while (Fl_Window* shown = Fl::first_window()) shown->hide();
}

arcela_core::Status add_pages(Fl_Tabs& tabs) {
  TRY(notaris::draw());
  TRY(licentiegever::draw());
  TRY(cert::draw());
  tabs.value(tabs.child(0));
  return {};
}

}  // namespace

arcela_core::Result<std::string> run(const cmd::Arguments&) {
  install_fatal_handler();
  // The one button of every message dialog speaks the window's language.
  fl_close = "Sluiten";
  TRY(open_display());
  Fl::lock();
  set_colours();

  Fl_Double_Window window((Fl::w() - kWidth) / 2, (Fl::h() - kHeight) / 2, kWidth, kHeight);
  std::string title = std::string("arcela tool v") + kVersion + " - " + maker_notice();
  window.copy_label(title.c_str());
  set_icon(window);

  auto* tabs = new Fl_Tabs(0, 0, kWidth, kHeight);
  arcela_core::Status pages = add_pages(*tabs);
  tabs->end();
  window.end();
  if (!pages) return std::unexpected(pages.error());
  for (int i = 0; i < tabs->children(); ++i)
    tabs->child(i)->resize(tabs->x(), tabs->y() + kTabStrip, tabs->w(), tabs->h() - kTabStrip);
  // No resizable child: the window keeps its size.
  window.resizable(nullptr);
  window.callback(close_all);

  probe::install();
  window.show();
  Fl::run();
  // A key pair being made is seen to its end before the program goes on.
  background::finish();
  return std::string("Done.");
}

}  // namespace arcela::window
