#include "window/cert.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/fl_ask.H>

#include "cmd/cli.h"
#include "window/background.h"
#include "window/components.h"
#include "window/probe.h"
#include "system/path.h"

namespace arcela::window::cert {

namespace {

// A key pair already in `folder` is replaced only when the user says so;
// the replaced pair is kept beside the new one.
bool may_replace_pair_in(const std::filesystem::path& folder) {
  std::error_code error;
  using arcela_core::system::native_path;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder / native_path("private.key"), error)) &&
      !std::filesystem::exists(std::filesystem::symlink_status(folder / native_path("public.key"), error)))
    return true;
  std::string question = "In '" + arcela_core::system::path_text(folder) +
                         "' staat al een sleutelpaar. Vervangen? Het oude paar blijft bewaard als "
                         "private.key.bak en public.key.bak.";
  probe::note("question", question);
  return fl_choice("%s", "Annuleren", "Vervangen", nullptr, question.c_str()) == 1;
}

void save(Fl_Button& button) {
  auto folder = components::choose_folder();
  if (!folder) {
    components::show_message("Fout bij het kiezen van map: " + folder.error().message());
    return;
  }
  if (!*folder || !may_replace_pair_in(**folder)) return;
  // Making the key pair takes seconds: the window goes on meanwhile, with
  // the button off so that one press makes one pair.
  button.deactivate();
  background::run(&button, [&button, folder = **folder] {
    auto saved = save_key_pair(folder);
    return [&button, saved = std::move(saved)] {
      button.activate();
      components::show_message(saved ? *saved : "Fout bij het maken van certificaat: " + saved.error().message());
    };
  });
}

}  // namespace

arcela_core::Status draw() {
  Grid* page = components::create_tab("Certificaten\t\t");
  auto* label = new Fl_Box(0, 0, 0, 0, "Nieuw certificaat:");
  // Beside its button, like the field labels of the other pages.
  label->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
  auto* button = new Fl_Button(0, 0, 0, 0, "Opslaan");
  page->end();
  TRY(page->widget(label, 0, 0));
  TRY(page->widget(button, 0, 1));
  page->on_callback(button, [button] { save(*button); });
  return {};
}

arcela_core::Result<std::string> save_key_pair(const std::filesystem::path& folder) {
  // Parsed exactly like a command line, so the host comes from the
  // environment or its default and both folders start as ".".
  cmd::ParseOutcome outcome = cmd::parse_command_line({"arcela", "cert"});
  if (!outcome.arguments) return arcela_core::fail("the cert command line could not be parsed");
  cmd::Arguments args = std::move(*outcome.arguments);
  args.output_folder = folder;
  return args.run();
}

}  // namespace arcela::window::cert
