#include "window/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <fmt/format.h>

#include "window/display.h"
#include "window/probe.h"

namespace arcela::window {

namespace {

[[noreturn]] void show_and_exit(const std::string& text) {
  static bool showing = false;
  std::fflush(stdout);
  // Without a display, or when the dialog itself fails, standard error is
  // the only place left to say it.
  if (showing || !display_is_open()) {
    fmt::print(stderr, "{}\n", text);
    std::_Exit(1);
  }
  showing = true;
  probe::note("fatal", text);
  // The dialog's window is made on first use; place it before it shows.
  Fl_Window* dialog = fl_message_icon()->window();
  fl_message_hotspot(0);
  dialog->position(200, 200);
  fl_message("%s", text.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

void fltk_fatal(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  show_and_exit(std::string("FLTK: ") + buffer);
}

void on_terminate() {
  std::string what = "no active exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  show_and_exit("uncaught exception: " + what);
}

// The source file from the project's top folder on, not the build machine's path.
std::string_view project_path(std::string_view file) {
  std::size_t at = file.rfind("/arcela/src/");
  return at == std::string_view::npos ? file : file.substr(at + 1);
}

}  // namespace

void install_fatal_handler() {
  Fl::fatal = fltk_fatal;
  std::set_terminate(on_terminate);
}

void fatal(std::string_view message, std::source_location where) {
  show_and_exit(fmt::format("{}:{}: {}", project_path(where.file_name()), where.line(), message));
}

}  // namespace arcela::window
