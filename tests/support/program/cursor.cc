/*
 * Watches an X display over a connection of its own and turns its events into a list of cursor
 * changes and new windows. The constructor subscribes to both kinds on the root window; they then
 * wait in the connection's queue until changes drains it. The shown cursor is asked for directly
 * and takes nothing from that queue.
 */
#include "cursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {

CursorWatch::CursorWatch(const VirtualDisplay& display) : display_(XOpenDisplay(display.name().c_str())) {
  int error_base = 0;
  if (!display_ || !XFixesQueryExtension(display_, &event_base_, &error_base)) {
    ADD_FAILURE() << "no XFixes on " << display.name();
    return;
  }
  XFixesSelectCursorInput(display_, DefaultRootWindow(display_), XFixesDisplayCursorNotifyMask);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // Waits until the server has handled both subscriptions, so that a change made right after
  // construction is reported.
  XSync(display_, False);
}

CursorWatch::~CursorWatch() {
  if (display_) XCloseDisplay(display_);
}

std::string CursorWatch::name_of(unsigned long atom) {
  // Asking the server for the name of atom None would raise an X error.
  if (atom == None) return "";
  char* text = XGetAtomName(display_, atom);
  std::string name = text ? text : "";
  if (text) XFree(text);
  return name;
}

ShownCursor CursorWatch::shown() {
  if (!display_) return {};
  XFixesCursorImage* image = XFixesGetCursorImage(display_);
  if (!image) return {};
  ShownCursor cursor{image->cursor_serial, image->name ? image->name : ""};
  XFree(image);
  return cursor;
}

std::vector<CursorChange> CursorWatch::changes(int timeout_ms) {
  std::vector<CursorChange> out;
  if (!display_) return out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify) {
        // Extension event numbers are assigned by the server, hence the base added in the other
        // branch.
        out.push_back({.window = event.xmap.window});
      } else if (event.type == event_base_ + XFixesCursorNotify) {
        const auto& notify = reinterpret_cast<const XFixesCursorNotifyEvent&>(event);
        out.push_back({.cursor = {notify.cursor_serial, name_of(notify.cursor_name)}});
      }
    }
    // Returns the whole batch as soon as one event has come. With a timeout of 0 the queue is
    // drained once, without sleeping.
    if (!out.empty() || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_support
