// window::licentiegever: the tab that composes the make and send command lines
// for a licensor, from a dossier number, a source folder and a key file.
#pragma once

#include <string>

#include <FL/Fl_Output.H>

#include "base/error.h"

namespace arcela::window::licentiegever {

/// Builds the page "Licentiegever" in the current tab container; a
/// placement error otherwise.
arcela_core::Status draw();

/// Shows "arcela make NUMBER FOLDER" in `field`, the number without the
/// white space around it and each word quoted for the shell of this build
/// (command_line::kNative); "Vul een nummer en een map in" when either is
/// empty; "Niet als opdrachtregel te schrijven: " and why, for a word that
/// shell cannot carry.
void set_make_cmd(Fl_Output* field, const std::string& number, const std::string& folder);

/// Shows "arcela send NAME.json KEY_FILE" in `field`, NAME being the last
/// component of `folder` (the base name make gives the announcement), quoted
/// as set_make_cmd does; "Kies een map en een bestand" when either is empty
/// or the folder has no last name (a root).
void set_send_cmd(Fl_Output* field, const std::string& folder, const std::string& key_file);

}  // namespace arcela::window::licentiegever
