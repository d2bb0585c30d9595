// window::components: the widget constructors, choosers and dialogs that the
// tabs share, so that every page has the same sizes and colours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <FL/Enumerations.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Window.H>

#include "window/grid.h"
#include "base/error.h"

namespace arcela::window::components {

/// Background of every read-only field: RGB(232, 232, 232).
Fl_Color output_color();

/// A page of the current tab container: a grid that fills its parent, with
/// `label` as its tab title, 5 rows x 2 columns, margins 15, gaps 10,
/// columns at least 50 and 300 wide. Returned open: the widgets made next
/// land in it.
Grid* create_tab(const std::string& label);

/// A grid of 1 row x 2 columns (at least 200 and 70 wide) for a field with
/// a button beside it; placed in a page cell, which sizes it. Returned open.
Grid* create_row();

/// A read-only field and the button beside it, in a row grid.
struct OutputRow {
  Fl_Output* field = nullptr;
  Fl_Button* button = nullptr;
};

/// A row grid (create_row) in cell (`row`, 1) of `page`: a read-only field
/// labelled `label`, with the button `button_label` beside it.
arcela_core::Result<OutputRow> add_output_row(Grid& page, int row, const char* label, const char* button_label);

/// A read-only field with `label` and the output background.
Fl_Output* create_output(const std::string& label);

/// Asks for a file or folder (`kind` is Fl_Native_File_Chooser::BROWSE_FILE
/// or BROWSE_DIRECTORY) with `filter` (none when empty); nothing when the
/// user cancels, which is no error. A folder must exist: "Map bestaat niet: "
/// or "Geen map: " and the path otherwise. Errors also: the chooser's own
/// message when it fails.
arcela_core::Result<std::optional<std::filesystem::path>> create_file_chooser(int kind, const std::string& filter);

/// Asks for a folder (create_file_chooser's BROWSE_DIRECTORY) with no filter:
/// GTK's folder chooser, which FLTK uses on Linux, matches a filter against
/// the folders themselves and greys out every one it does not match, so
/// that only the folder being shown could be chosen.
arcela_core::Result<std::optional<std::filesystem::path>> choose_folder();

/// Asks for a key file ("Key files\t*.key") and checks that it holds a
/// readable private RSA key; returns its path as text, nothing when the
/// user cancels, or the chooser's or the key reader's error.
arcela_core::Result<std::optional<std::string>> select_key_file();

/// A path in its display form: bytes that are not UTF-8 become U+FFFD.
std::string display_text(const std::filesystem::path& path);

/// Shows `text` in a message dialog at the toolkit's default place and
/// waits until it is closed.
void show_message(const std::string& text);

}  // namespace arcela::window::components
