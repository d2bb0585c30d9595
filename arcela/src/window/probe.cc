/*
 * Lets a test observe the window and answer its file choosers, steered by environment variables.
 * When the probe is enabled, events and F12 snapshots go to standard output, one "probe " line of
 * JSON each. A snapshot starts at the open windows and recurses through their children, measuring
 * text in the fonts the widgets use. Chooser answers depend on a variable of their own and work
 * with the printing off.
 */
#include "window/probe.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Window.H>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "window/grid.h"

// Last: they bring Xlib, whose Status macro would clash with the error module.
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>
#undef Status

using nlohmann::json;

namespace arcela::window::probe {

namespace {

// Indent -1 keeps the JSON on one line, and line breaks inside strings are escaped. Without the
// replace handler, a label or path that is not UTF-8 would make dump throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void print(const json& value) {
  fmt::print("probe {}\n", dump(value));
  // Standard output to a pipe is buffered in blocks, so without the flush a waiting reader might
  // not see the line.
  std::fflush(stdout);
}

// Derived classes must be tested before their bases: an Fl_Output is also an Fl_Input, and
// windows, tabs and text displays are also Fl_Groups.
const char* kind_of(Fl_Widget* w) {
  if (dynamic_cast<Fl_Window*>(w)) return "window";
  if (dynamic_cast<Fl_Tabs*>(w)) return "tabs";
  if (dynamic_cast<Grid*>(w)) return "grid";
  if (dynamic_cast<Fl_Text_Display*>(w)) return "text";
  if (dynamic_cast<Fl_Output*>(w)) return "output";
  if (dynamic_cast<Fl_Input*>(w)) return "input";
  if (dynamic_cast<Fl_Button*>(w)) return "button";
  if (dynamic_cast<Fl_Box*>(w)) return "box";
  if (dynamic_cast<Fl_Group*>(w)) return "group";
  return "widget";
}

// Resolves palette indices and direct RGB colours alike; red 180 with no green or blue gives
// "b40000".
std::string rgb_of(Fl_Color color) {
  unsigned char r, g, b;
  Fl::get_color(color, r, g, b);
  return fmt::format("{:02x}{:02x}{:02x}", r, g, b);
}

// The tab titles as a person sees them: the run of x positions in the
// title strip over which each page's title lies.
json tab_titles(Fl_Tabs* tabs) {
  json titles = json::array();
  if (tabs->children() == 0) return titles;
  int strip = tabs->child(0)->y() - tabs->y();
  if (strip <= 0) return titles;
  Fl_Widget* current = nullptr;
  // Runs one position past the right edge, where page is null, so that a title reaching the edge
  // is closed too. A title found from x = 10 up to 109 is closed at x = 110 with w = 100.
  for (int x = tabs->x(); x <= tabs->x() + tabs->w(); ++x) {
    Fl_Widget* page = x < tabs->x() + tabs->w() ? tabs->which(x, tabs->y() + strip / 2) : nullptr;
    if (page == current) continue;
    if (current) titles.back()["w"] = x - titles.back()["x"].get<int>();
    if (page) titles.push_back({{"label", page->label() ? page->label() : ""}, {"x", x}, {"y", tabs->y()}, {"h", strip}});
    current = page;
  }
  return titles;
}

// Visibility and activity take the parents into account, so a widget on a hidden page is reported
// as not visible.
json describe(Fl_Widget* w) {
  json out = {{"kind", kind_of(w)},   {"label", w->label() ? w->label() : ""},
              {"x", w->x()},          {"y", w->y()},
              {"w", w->w()},          {"h", w->h()},
              {"visible", w->visible_r() != 0}, {"active", w->active_r() != 0},
              {"focus", Fl::focus() == w},      {"color", rgb_of(w->color())}};
  if (w->label()) {
    // fl_width measures in the current font, so the font has to be set before each measurement.
    fl_font(w->labelfont(), w->labelsize());
    out["label_w"] = static_cast<int>(fl_width(w->label()) + 0.5);
  }
  if (auto* input = dynamic_cast<Fl_Input*>(w)) {
    out["value"] = input->value() ? input->value() : "";
    out["when"] = static_cast<int>(input->when());
    // How wide the text is as drawn, and the room for it inside the frame
    // (it starts a pixel in, and leaves one for the cursor).
    fl_font(input->textfont(), input->textsize());
    out["text_w"] = static_cast<int>(fl_width(input->value() ? input->value() : "") + 0.5);
    // A field 200 wide whose frame takes 4 has room for 194; the text fits while text_w is no
    // larger.
    out["text_room"] = input->w() - Fl::box_dw(input->box()) - 2;
  }
  if (w->label() && (w->align() & FL_ALIGN_WRAP) && (w->align() & FL_ALIGN_INSIDE)) {
    // A wrapped label as drawn: its widest line and all lines' height,
    // against the room inside the widget (3 pixels off either side).
    fl_font(w->labelfont(), w->labelsize());
    // fl_measure takes wrap_w as the wrapping width and overwrites it with the width found, which
    // is why the room is computed afresh below.
    int wrap_w = w->w() - Fl::box_dw(w->box()) - 6, wrap_h = 0;
    fl_measure(w->label(), wrap_w, wrap_h, 0);
    out["label_lines_w"] = wrap_w;
    out["label_lines_h"] = wrap_h;
    out["label_room_w"] = w->w() - Fl::box_dw(w->box()) - 6;
    out["label_room_h"] = w->h() - Fl::box_dh(w->box());
    out["label_size"] = w->labelsize();
  }
  if (auto* text = dynamic_cast<Fl_Text_Display*>(w)) {
    // text() returns an allocated copy that the caller must free, after the JSON has taken its
    // own.
    char* all = text->buffer() ? text->buffer()->text() : nullptr;
    out["value"] = all ? all : "";
    std::free(all);
    return out;  // its scroll bars are no part of what it shows
  }
  if (auto* tabs = dynamic_cast<Fl_Tabs*>(w)) {
    Fl_Widget* front = tabs->value();
    out["value"] = front && front->label() ? front->label() : "";
    out["titles"] = tab_titles(tabs);
  }
  if (auto* group = w->as_group()) {
    json children = json::array();
    for (int i = 0; i < group->children(); ++i) children.push_back(describe(group->child(i)));
    out["children"] = children;
  }
  return out;
}

int on_event(int event) {
  if (event != FL_SHORTCUT || Fl::event_key() != FL_F + 12) return 0;
  // describe_windows() is already serialised; print() would encode it again as a quoted string.
  fmt::print("probe {}\n", describe_windows());
  std::fflush(stdout);
  return 1;
}

}  // namespace

// A variable that is set but empty counts as off.
bool enabled() {
  const char* value = std::getenv("ARCELA_TEST_PROBE");
  return value && *value;
}

void note(std::string_view event, std::string_view text) {
  if (enabled()) print({{"event", event}, {"text", text}});
}

void install() {
  if (enabled()) Fl::add_handler(on_event);
}

// FLTK lists only windows that are shown, so with none open the array is empty.
std::string describe_windows() {
  json windows = json::array();
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) windows.push_back(describe(w));
  return dump({{"event", "windows"}, {"windows", windows}});
}

// Returns nothing when no answer file is named. The file is read afresh on each call, so a test
// can change it between choices. The codes are those of Fl_Native_File_Chooser::show(): 1
// cancelled, -1 failed, 0 chosen. "ERROR disk full" gives -1 with "disk full".
std::optional<ChooserAnswer> chooser_answer(int kind, std::string_view filter) {
  const char* file = std::getenv("ARCELA_TEST_CHOOSER");
  if (!file || !*file) return std::nullopt;
  note(kind == Fl_Native_File_Chooser::BROWSE_DIRECTORY ? "choose folder" : "choose file", filter);
  std::ifstream in(file);
  std::string answer;
  std::getline(in, answer);
  if (answer == "CANCEL") return ChooserAnswer{1, ""};
  if (answer.starts_with("ERROR ")) return ChooserAnswer{-1, answer.substr(6)};
  return ChooserAnswer{0, answer};
}

}  // namespace arcela::window::probe
