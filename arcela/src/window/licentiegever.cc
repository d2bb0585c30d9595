/*
 * Builds the licensor's page and keeps its two command lines in step with the fields. A change of
 * number renews the make line, a new key file the send line, and a new folder both. The lines are
 * put together from the values the fields hold at that moment, so the fields are the only state.
 * Until a line has all its parts, it shows a prompt instead.
 */
#include "window/licentiegever.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>

#include "cmd/arguments.h"
#include "window/command_line.h"
#include "window/components.h"
#include "window/notaris.h"
#include "base/text.h"
#include "system/path.h"

namespace arcela::window::licentiegever {

namespace {

// Only pointers to widgets that belong to the page's grids: a copy refers to the same fields, and
// a const Page still lets their values change.
struct Page {
  Fl_Input* number = nullptr;
  components::OutputRow folder{};    // "Bronmap:", "Kies een map"
  components::OutputRow key_file{};  // "Privé-sleutel:", "Kies een bestand"
  Fl_Output* make = nullptr;
  Fl_Output* send = nullptr;
};

arcela_core::Status add_widgets(Grid& page, Page& p) {
  p.number = new Fl_Input(0, 0, 0, 0, "Nummer:");
  // The callback runs when the changed field loses the focus, not at each keystroke.
  p.number->when(FL_WHEN_RELEASE);
  TRY(page.widget(p.number, 0, 1));
  p.folder = TRY(components::add_output_row(page, 1, "Bronmap:", "Kies een map"));
  p.key_file = TRY(components::add_output_row(page, 2, "Privé-sleutel:", "Kies een bestand"));
  p.make = components::create_output("Depot-object maken:");
  TRY(page.widget(p.make, 3, 1));
  p.send = components::create_output("Aanmeldbericht verzenden:");
  TRY(page.widget(p.send, 4, 1));
  return {};
}

void choose_folder(const Page& p) {
  auto chosen = components::choose_folder();
  if (!chosen) {
    components::show_message("Fout bij het kiezen van map: " + chosen.error().message());
    return;
  }
  if (!*chosen) return;
  const std::string path = arcela_core::system::path_text(**chosen);
  // A folder whose name is not UTF-8 counts as none: its field is emptied and both lines fall back
  // to their prompts.
  std::string folder = arcela_core::is_valid_utf8(path) ? path : "";
  p.folder.field->value(folder.c_str());
  set_make_cmd(p.make, p.number->value(), folder);
  set_send_cmd(p.send, folder, p.key_file.field->value());
}

void choose_key_file(const Page& p) {
  auto chosen = components::select_key_file();
  if (!chosen) {
    components::show_message("Fout bij het kiezen van bestand: " + chosen.error().message());
    return;
  }
  if (!*chosen) return;
  p.key_file.field->value((*chosen)->c_str());
  // The make line holds no key file, so it stays as it is.
  set_send_cmd(p.send, p.folder.field->value(), **chosen);
}

}  // namespace

arcela_core::Status draw() {
  Grid* page = components::create_tab("Licentiegever\t\t");
  Page p;
  arcela_core::Status built = add_widgets(*page, p);
  // Ended before the result is checked, so that after a failure too the page is no longer the
  // current group.
  page->end();
  if (!built) return built;
  // The callbacks hold `p` by value, since the local one is gone when they run.
  page->on_callback(p.number, [p] { set_make_cmd(p.make, p.number->value(), p.folder.field->value()); });
  page->on_callback(p.folder.button, [p] { choose_folder(p); });
  page->on_callback(p.key_file.button, [p] { choose_key_file(p); });
  return {};
}

namespace {

void show_line(Fl_Output* field, const std::vector<std::string>& words) {
  auto line = command_line::join(words, command_line::kNative);
  // The temporary error text lives until the end of this statement, and value() copies it.
  field->value(line ? line->c_str() : ("Niet als opdrachtregel te schrijven: " + line.error().message()).c_str());
}

}  // namespace

void set_make_cmd(Fl_Output* field, const std::string& number, const std::string& folder) {
  // Quoted, the spaces around a number would reach make, which unquoted
  // the shell dropped: they are left out.
  std::string trimmed(notaris::trim_white_space(number));
  if (trimmed.empty() || folder.empty()) {
    field->value("Vul een nummer en een map in");
    return;
  }
  show_line(field, {"arcela", "make", trimmed, folder});
}

void set_send_cmd(Fl_Output* field, const std::string& folder, const std::string& key_file) {
  std::string_view name = arcela_core::last_name(folder);
  if (name.empty() || key_file.empty()) {
    field->value("Kies een map en een bestand");
    return;
  }
  // Folder "/home/me/my project" with key "/k/private.key" gives, for a POSIX shell, arcela send
  // 'my project.json' /k/private.key.
  show_line(field, {"arcela", "send", std::string(name) + ".json", key_file});
}

}  // namespace arcela::window::licentiegever
