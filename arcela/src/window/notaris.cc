#include "window/notaris.h"

#include <atomic>
#include <filesystem>
#include <memory>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <fmt/format.h>

#include "window/background.h"
#include "window/components.h"
#include "window/fitting.h"
#include "window/report.h"
#include "announcement.h"
#include "cmd/key.h"
#include "cmd/verify.h"
#include "crypto/key.h"
#include "base/text.h"
#include "system/path.h"

namespace fs = std::filesystem;

namespace arcela::window::notaris {

namespace {

constexpr const char* kCopy = "Kopieer";
constexpr const char* kCopied = "Gekopieerd";

struct Page {
  components::OutputRow key_file{};  // "Privé-sleutel:", "Kies een bestand"
  Fl_Input* object_key = nullptr;
  FittingLabel* problem = nullptr;       // why the object key gave no session key
  components::OutputRow session_key{};   // "Eenmalige sleutel:", "Kopieer"
  components::OutputRow announcement{};  // "Aanmeldbericht:", "Controleer"

  // One unwrapping at a time: a change of the object key meanwhile makes
  // the running one stale, and the latest text is unwrapped when it ends.
  bool unwrapping = false;
  bool stale = false;
  std::unique_ptr<ReportWindow> report;  // made on the first verification
};

using PagePtr = std::shared_ptr<Page>;

// The page's rows: four fields of one line, and between the object key and
// the session key the reason why there is none, on up to four lines; the
// labels' column only as wide as the longest label ("Eenmalige sleutel:"),
// so that a session key's 64 digits fit beside its button.
constexpr int kLineHeight = 25;
constexpr int kProblemHeight = 45;
constexpr int kRowGap = 5;
constexpr int kLabelWidth = 140;
constexpr int kFieldWidth = 700 - 2 * 15 - 10 - kLabelWidth;
constexpr int kButtonWidth = 136;
constexpr int kCopyWidth = 100;

void lay_out_page(Grid& page) {
  page.gap(kRowGap, 10);
  page.col_width(0, kLabelWidth);
  page.col_width(1, kFieldWidth);
  for (int row : {0, 1, 3, 4}) page.row_height(row, kLineHeight);
  page.row_height(2, kProblemHeight);
}

// A row grid of `field` and a button `button_label` `button_width` wide in
// cell (`row`, 1) of `page`.
arcela_core::Result<components::OutputRow> add_row(Grid& page, int row, Fl_Output* field, const char* button_label,
                                                   int button_width) {
  Grid* grid = components::create_row();
  grid->add(field);
  components::OutputRow out{field, new Fl_Button(0, 0, 0, 0, button_label)};
  grid->end();
  grid->col_width(0, kFieldWidth - button_width);
  grid->col_width(1, button_width);
  TRY(grid->widget(out.field, 0, 0));
  TRY(grid->widget(out.button, 0, 1));
  TRY(page.widget(grid, row, 1));
  return out;
}

arcela_core::Status add_widgets(Grid& page, Page& p) {
  lay_out_page(page);
  p.key_file = TRY(add_row(page, 0, components::create_output("Privé-sleutel:"), "Kies een bestand", kButtonWidth));
  p.object_key = new Fl_Input(0, 0, 0, 0, "Object-sleutel:");
  // Every change, a paste as much as a key typed: the session key shows as
  // soon as the object key is whole.
  p.object_key->when(FL_WHEN_CHANGED);
  TRY(page.widget(p.object_key, 1, 1));
  p.problem = new FittingLabel();
  p.problem->labelcolor(fl_rgb_color(180, 0, 0));
  TRY(page.widget(p.problem, 2, 1));
  p.session_key = TRY(add_row(page, 3, new FittingOutput("Eenmalige sleutel:", std::string(64, '0')), kCopy, kCopyWidth));
  p.session_key.button->deactivate();
  p.announcement = TRY(add_row(page, 4, components::create_output("Aanmeldbericht:"), "Controleer", kButtonWidth));
  return {};
}

void choose_key_file(const Page& p) {
  auto chosen = components::select_key_file();
  if (!chosen) {
    components::show_message("Fout bij het kiezen van bestand: " + chosen.error().message());
    return;
  }
  if (*chosen) p.key_file.field->value((*chosen)->c_str());
}

// The session key, or why there is none: never both. "Kopieer" copies only
// a key, and says "Gekopieerd" until the key changes.
void show_unwrapped(Page& p, const std::string& session_key, const std::string& problem) {
  p.session_key.field->value(session_key.c_str());
  p.session_key.button->label(kCopy);
  if (session_key.empty()) p.session_key.button->deactivate();
  else p.session_key.button->activate();
  p.problem->text(problem);
}

void unwrap(const PagePtr& p) {
  if (p->unwrapping) {
    p->stale = true;
    return;
  }
  std::string object_key = p->object_key->value();
  if (trim_white_space(object_key).empty()) {
    show_unwrapped(*p, "", "");
    return;
  }
  p->unwrapping = true;
  p->stale = false;
  std::string key_file = p->key_file.field->value();
  background::run(p->object_key, [p, key_file, object_key]() -> background::Done {
    auto session_key = decrypt(key_file, object_key);
    std::string shown = session_key ? *session_key : "";
    std::string problem =
        session_key ? "" : arcela_core::escape_controls("Ontsleutelen mislukt: " + session_key.error().message());
    return [p, shown, problem] {
      p->unwrapping = false;
      if (p->stale) unwrap(p);
      else show_unwrapped(*p, shown, problem);
    };
  });
}

void copy_session_key(Page& p) {
  std::string text = p.session_key.field->value();
  if (text.empty()) return;
  Fl::copy(text.c_str(), static_cast<int>(text.size()), 1);
  p.session_key.button->label(kCopied);
}

// What the report window shows of a verification.
struct Judged {
  bool passed = false;
  std::string verdict, report;
};

Judged judge(const arcela_core::Result<cmd::verify::VerifyReport>& report) {
  if (!report) return {false, arcela_core::escape_controls("Controle niet mogelijk: " + report.error().message()), ""};
  return {report->first_failure() == nullptr, arcela_core::escape_controls(report->verdict()),
          arcela_core::escape_controls(report->text())};
}

// verify reads the whole depot object before the key is needed, and then
// reports the missing key among checks that failed for want of it: a key
// that is not there, or holds no private key, is told before any of that.
// Nothing when it can be read, or when the announcement names no key file
// (verify itself says why at once).
std::optional<Judged> missing_key(const cmd::Arguments& args, const fs::path& path,
                                  const std::optional<std::string>& key_file) {
  auto announcement = announcement::Announcement::read(path);
  if (!announcement) return std::nullopt;
  if (!key_file && !announcement::check_file_name("CERTIFICAAT", announcement->CERTIFICAAT)) return std::nullopt;
  cmd::verify::KeyPlace key = cmd::verify::key_place(args, *announcement, key_file);
  // A chosen file is named in the field above: no "(argument KEY_FILE)".
  auto read = arcela_core::crypto::key::read_private_key(key.path, key_file ? "" : key.origin);
  if (read) return std::nullopt;
  std::string hint =
      key_file ? ""
               : "Er is geen sleutelbestand gekozen en naast het aanmeldbericht staat geen bruikbaar '" +
                     arcela_core::system::path_text(key.path.filename()) +
                     "'. Kies de private key van de notaris bij \"Privé-sleutel:\" met \"Kies een bestand\".\n";
  return Judged{false, arcela_core::escape_controls("Controle niet gestart: " + read.error().message()),
                arcela_core::escape_controls(hint)};
}

// Runs verify on the announcement at `path`, with the page's key file or,
// when none is chosen, the key that verify takes by default beside it.
// The counter (whole MB of the depot object read) goes to the report window.
Judged check(const PagePtr& p, const fs::path& path, const std::string& key_file) {
  constexpr std::uint64_t kMB = 1048576;
  cmd::verify::VerifyArgs command;
  command.announcement_file = arcela_core::system::path_text(path.filename());
  if (!key_file.empty()) command.key_file = key_file;
  cmd::Arguments args;
  args.input_folder = path.parent_path();
  if (auto missing = missing_key(args, args.get_input_file(command.announcement_file), command.key_file)) return *missing;
  auto shown = std::make_shared<std::atomic<std::uint64_t>>(0);
  command.on_read = [p, shown](std::uint64_t read, std::uint64_t size) {
    std::uint64_t done = (read + kMB - 1) / kMB;
    if (shown->exchange(done) == done) return;
    std::string text = fmt::format("Controleren: {} van {} MB", done, (size + kMB - 1) / kMB);
    background::post([p, text] { p->report->status(text); });
  };
  args.threads = cmd::thread_setting();
  return judge(command.run(args, args.threads));
}

void verify_deposit(const PagePtr& p) {
  auto chosen = components::create_file_chooser(Fl_Native_File_Chooser::BROWSE_FILE, "Aanmeldberichten\t*.json");
  if (!chosen) {
    components::show_message("Fout bij het kiezen van bestand: " + chosen.error().message());
    return;
  }
  if (!*chosen) return;
  fs::path path = **chosen;
  p->announcement.field->value(arcela_core::escape_controls(components::display_text(path)).c_str());
  if (!p->report) p->report = std::make_unique<ReportWindow>();
  p->report->start(arcela_core::escape_controls(components::display_text(path.filename())), "Controleren...");
  // One verification at a time.
  p->announcement.button->deactivate();
  std::string key_file(trim_white_space(p->key_file.field->value()));
  background::run(nullptr, [p, path, key_file]() -> background::Done {
    Judged judged = check(p, path, key_file);
    return [p, judged] {
      p->announcement.button->activate();
      p->report->finish(judged.passed, judged.verdict, judged.report);
    };
  });
}

}  // namespace

arcela_core::Status draw() {
  Grid* page = components::create_tab("Notaris\t\t");
  auto p = std::make_shared<Page>();
  arcela_core::Status built = add_widgets(*page, *p);
  page->end();
  if (!built) return built;
  page->on_callback(p->key_file.button, [p] { choose_key_file(*p); });
  page->on_callback(p->object_key, [p] { unwrap(p); });
  page->on_callback(p->session_key.button, [p] { copy_session_key(*p); });
  page->on_callback(p->announcement.button, [p] { verify_deposit(p); });
  return {};
}

// The command line's rule (base/text), so that a key pasted in either place
// is taken alike.
std::string_view trim_white_space(std::string_view text) { return arcela_core::trim_white_space(text); }

arcela_core::Result<std::string> decrypt(std::string_view key_file, std::string_view object_key) {
  // The key command's own work, so that the page says what `arcela key`
  // says; the key file's name came from the field above, not an argument.
  cmd::key::KeyArgs command{std::string(trim_white_space(object_key)), std::string(trim_white_space(key_file)), ""};
  return command.run();
}

}  // namespace arcela::window::notaris
