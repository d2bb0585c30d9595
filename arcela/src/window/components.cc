/*
 * Makes the grids, read-only fields, file choosers and message dialog that the tabs are built
 * from. A widget becomes a child of the group that is open when it is made, so the order of
 * making, ending and placing matters. Both specific choosers go through create_file_chooser, which
 * takes an answer from the probe if there is one and opens the dialog otherwise. A cancelled
 * choice travels up as an empty optional, apart from the errors.
 */
#include "window/components.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/fl_ask.H>

#include "window/probe.h"
#include "crypto/key.h"
#include "base/text.h"
#include "system/path.h"

namespace fs = std::filesystem;

namespace arcela::window::components {

Fl_Color output_color() { return fl_rgb_color(232, 232, 232); }

Grid* create_tab(const std::string& label) {
  // Read before the grid is made, because a new grid makes itself the current group.
  Fl_Group* parent = Fl_Group::current();
  auto* page = parent ? new Grid(parent->x(), parent->y(), parent->w(), parent->h()) : new Grid(0, 0, 0, 0);
  page->copy_label(label.c_str());
  page->layout(5, 2);
  page->margin(15, 15, 15, 15);
  page->gap(10, 10);
  page->col_width(0, 50);
  page->col_width(1, 300);
  return page;
}

Grid* create_row() {
  auto* row = new Grid(0, 0, 0, 0);
  row->layout(1, 2);
  row->col_width(0, 200);
  row->col_width(1, 70);
  return row;
}

Fl_Output* create_output(const std::string& label) {
  auto* output = new Fl_Output(0, 0, 0, 0);
  output->copy_label(label.c_str());
  output->color(output_color());
  return output;
}

arcela_core::Result<OutputRow> add_output_row(Grid& page, int row, const char* label, const char* button_label) {
  Grid* grid = create_row();
  OutputRow out{create_output(label), new Fl_Button(0, 0, 0, 0, button_label)};
  // Closes the row, so that widgets made next land outside it. `page` must be open on entry, since
  // a grid places only its own children.
  grid->end();
  TRY(grid->widget(out.field, 0, 0));
  TRY(grid->widget(out.button, 0, 1));
  TRY(page.widget(grid, row, 1));
  return out;
}

arcela_core::Result<std::optional<fs::path>> create_file_chooser(int kind, const std::string& filter) {
  auto answer = probe::chooser_answer(kind, filter);
  if (!answer) {
    Fl_Native_File_Chooser chooser(kind);
    if (!filter.empty()) chooser.filter(filter.c_str());
    int status = chooser.show();
    // Either call may give null, from which no std::string can be made.
    const char* text = status == 0 ? chooser.filename() : chooser.errmsg();
    answer = probe::ChooserAnswer{status, text ? text : ""};
  }
  if (answer->status == 1) return std::nullopt;
  if (answer->status != 0) return arcela_core::fail(answer->text);
  // FLTK names the choice in UTF-8.
  fs::path chosen = arcela_core::system::native_path(answer->text);
  if (kind == Fl_Native_File_Chooser::BROWSE_DIRECTORY) {
    // A chooser can hand back a name typed in it that names no folder.
    std::error_code error;
    // With an error code this does not throw for a missing path; the status then fails the exists
    // check.
    fs::file_status status = fs::status(chosen, error);
    if (!fs::exists(status)) return arcela_core::fail("Map bestaat niet: " + display_text(chosen));
    if (!fs::is_directory(status)) return arcela_core::fail("Geen map: " + display_text(chosen));
  }
  return chosen;
}

arcela_core::Result<std::optional<fs::path>> choose_folder() {
  return create_file_chooser(Fl_Native_File_Chooser::BROWSE_DIRECTORY, "");
}

arcela_core::Result<std::optional<std::string>> select_key_file() {
  auto path = TRY(create_file_chooser(Fl_Native_File_Chooser::BROWSE_FILE, "Key files\t*.key"));
  if (!path) return std::nullopt;
  // Only proves that the file holds a usable private key; the key itself
  // is read again where it is used.
  TRY(arcela_core::crypto::key::read_private_key(*path));
  return display_text(*path);
}

std::string display_text(const fs::path& path) {
  std::string whole = arcela_core::system::path_text(path);
  std::string_view bytes = whole;
  std::string text;
  while (!bytes.empty()) {
    // Each byte that is not part of a well-formed sequence shows as one
    // replacement character.
    auto c = arcela_core::next_code_point(bytes);
    // A bad byte moves the view on by one, so the loop always ends: of C3 78, C3 becomes one mark
    // and 78 is then read afresh as x.
    std::size_t n = c ? c->length : 1;
    if (c) text += bytes.substr(0, n);
    else text += "\xEF\xBF\xBD";
    bytes.remove_prefix(n);
  }
  return text;
}

void show_message(const std::string& text) {
  probe::note("message", text);
  // Passed as an argument, so that a % in a path is not read as a format.
  fl_message("%s", text.c_str());
}

}  // namespace arcela::window::components
