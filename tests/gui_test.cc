// The window as a person meets it, on a private X server: its place, size,
// title and tabs, the licensor, notary and certificate pages driven with
// mouse and keyboard, the clipboard, and closing it.
//
// The program runs with two test seams switched on (see
// arcela/src/window/probe.h): F12 prints the widget tree as JSON, so the
// test reads the fields a person would read off the screen, and file
// choosers take their answer from a file that the test writes.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/key.h"
#include "cursor.h"
#include "deposit.h"
#include "keys.h"
#include "probe.h"
#include "program.h"
#include "testing.h"
#include "x11.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Process;
using testing_support::TempDir;
using testing_support::VirtualDisplay;

// The title carries the maker's notice with the current year.
std::string expected_title() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return "arcela tool v2.0.6 - (c) " + std::to_string(local.tm_year + 1900) + " Merovia B.V.";
}

// Under the sanitizers: what the library under the window leaks on
// purpose is not ours to report.
std::string lsan_options() {
  const char* given = std::getenv("LSAN_OPTIONS");
  std::string options = given && *given ? std::string(given) + ":" : "";
  return options + "print_suppressions=0:suppressions=" +
         (testing_support::source_dir() / "tools" / "lsan-gui.supp").string();
}

/// One run of arcela with its window on a private display.
class ArcelaWindow {
 public:
  explicit ArcelaWindow(std::vector<std::string> args = {})
      : answer_file_(dir_ / "chooser-answer"),
        process_(testing_support::arcela_binary(), args,
                 {{"DISPLAY", display_.name()},
                  {"ARCELA_TEST_PROBE", "1"},
                  {"ARCELA_TEST_CHOOSER", answer_file_.string()},
                  {"ARCELA_HOST", std::nullopt},
                  {"ARCELA_KEY", std::nullopt},
                  {"LSAN_OPTIONS", lsan_options()}}) {
    auto windows = display_.windows_of(process_.pid());
    if (windows.empty()) {
      process_.next_line([](std::string_view) { return false; }, 2000);
      ADD_FAILURE() << "no window on " << display_.name() << "; output:\n" << process_.out() << process_.err();
      return;
    }
    window_ = windows.front();
  }

  const VirtualDisplay& display() const { return display_; }
  Process& process() { return process_; }
  unsigned long id() const { return window_; }
  const TempDir& dir() const { return dir_; }

  /// Every widget of every shown window, read through F12.
  std::vector<json> widgets(unsigned long focus_window = 0) {
    display_.focus(focus_window ? focus_window : window_);
    display_.key("F12");
    auto line = process_.next_line([](std::string_view l) { return l.starts_with("probe {\"event\":\"windows\""); });
    if (!line) {
      ADD_FAILURE() << "no widget tree";
      return {};
    }
    return testing_support::probe_widgets(json::parse(line->substr(6)));
  }

  /// The shown widget labelled `label`.
  json widget(const std::string& label, unsigned long focus_window = 0) {
    for (const json& w : widgets(focus_window))
      if (w["label"] == label && w["visible"] == true) return w;
    ADD_FAILURE() << "no visible widget " << label;
    return json::object({{"value", ""}, {"screen_x", 0}, {"screen_y", 0}, {"w", 0}, {"h", 0}});
  }

  std::string value(const std::string& label) { return widget(label)["value"].get<std::string>(); }

  /// What `read` gives once it gives `expected`, or after 20 seconds: the
  /// window shows the result of work done on another thread a moment after
  /// the event that started it.
  std::string await(const std::function<std::string()>& read, const std::string& expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string got = read();
    while (got != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      got = read();
    }
    return got;
  }
  std::string await_value(const std::string& label, const std::string& expected) {
    return await([&] { return value(label); }, expected);
  }
  std::string await_problem(const std::string& expected) {
    return await([&] { return problem(); }, expected);
  }

  /// The text of the line right below the object-key field, where the
  /// notary page says why it shows no session key.
  std::string problem() {
    std::vector<json> all = widgets();
    json field;
    for (const json& w : all)
      if (w["label"] == "Object-sleutel:" && w["visible"] == true) field = w;
    if (field.is_null()) {
      ADD_FAILURE() << "no object-key field";
      return "";
    }
    const json* below = nullptr;
    for (const json& w : all) {
      bool under = w["visible"] == true && w["kind"] == "box" && w["y"].get<int>() >= field["y"].get<int>() + field["h"].get<int>() &&
                   w["x"].get<int>() < field["x"].get<int>() + field["w"].get<int>() &&
                   field["x"].get<int>() < w["x"].get<int>() + w["w"].get<int>();
      if (under && (!below || w["y"].get<int>() < (*below)["y"].get<int>())) below = &w;
    }
    if (!below) {
      ADD_FAILURE() << "nothing below the object-key field";
      return "";
    }
    return (*below)["label"].get<std::string>();
  }

  void click_widget(const json& w) {
    display_.click(w["screen_x"].get<int>() + w["w"].get<int>() / 2, w["screen_y"].get<int>() + w["h"].get<int>() / 2);
  }
  void click(const std::string& label) { click_widget(widget(label)); }

  void click_tab(const std::string& title) {
    auto point = testing_support::tab_point(widgets(), title);
    if (!point) {
      ADD_FAILURE() << "no tab " << title;
      return;
    }
    display_.click(point->first, point->second);
  }

  /// What the next file chooser answers: a path, "CANCEL" or "ERROR text".
  void answer_chooser(const std::string& answer) { testing_support::write_file(answer_file_, answer + "\n"); }

  /// The text of the next probe note of `event`.
  std::string next_note(const std::string& event, int timeout_ms = 20000) {
    std::string prefix = "probe {\"event\":\"" + event + "\"";
    auto line = process_.next_line([&](std::string_view l) { return l.starts_with(prefix); }, timeout_ms);
    if (!line) {
      ADD_FAILURE() << "no " << event << "; output:\n" << process_.out();
      return "";
    }
    return json::parse(line->substr(6))["text"].get<std::string>();
  }

  /// Waits for the message dialog, checks that it shows the text that the
  /// program reported and closes it with its button, as a person would;
  /// returns that text.
  std::string close_dialog(const std::string& screenshot_name = "", int timeout_ms = 20000) {
    return answer_dialog("message", "Sluiten", screenshot_name, timeout_ms);
  }

  /// The same for the dialog of probe note `event`, answered with the
  /// button `button_label`.
  std::string answer_dialog(const std::string& event, const std::string& button_label,
                            const std::string& screenshot_name = "", int timeout_ms = 20000) {
    std::string text = next_note(event, timeout_ms);
    auto windows = display_.windows_of(process_.pid(), 2);
    if (windows.size() != 2) {
      ADD_FAILURE() << "no dialog window for " << text;
      return text;
    }
    unsigned long dialog = windows[0] == window_ ? windows[1] : windows[0];
    std::vector<json> all = widgets(dialog);
    if (!screenshot_name.empty()) screenshot(screenshot_name, dialog);
    bool shown = false;
    for (const json& w : all) shown = shown || (w["label"] == text && w["visible"] == true);
    EXPECT_TRUE(shown) << "the dialog does not show " << text;
    // Its buttons speak the window's language.
    bool button = false;
    for (const json& w : all)
      if (w["kind"] == "button" && w["visible"] == true && w["label"] == button_label) {
        click_widget(w);
        button = true;
        break;
      }
    EXPECT_TRUE(button) << "no button \"" << button_label << "\" in the dialog";
    if (!button) display_.key("Escape");
    EXPECT_TRUE(display_.wait_for_windows(process_.pid(), 1)) << "the dialog stayed open";
    return text;
  }

  /// The clipboard once the program has handled every event sent so far.
  std::string clipboard() {
    widgets();
    return display_.clipboard();
  }

  /// Clicks `label`, types `text` and leaves the field with Tab.
  void enter(const std::string& label, const std::string& text) {
    click(label);
    display_.type(text);
    display_.key("Tab");
  }

  /// Closes the window the way a window manager does; returns the exit code.
  int close(int timeout_ms = 20000) {
    display_.close_window(window_);
    return process_.wait(timeout_ms);
  }

  void screenshot(const std::string& name, unsigned long window = 0) {
    fs::path folder = testing_support::build_dir() / "screenshots";
    fs::create_directories(folder);
    display_.screenshot(window ? window : window_, (folder / (name + ".png")).string());
  }

 private:
  VirtualDisplay display_;
  TempDir dir_;
  fs::path answer_file_;
  Process process_;
  unsigned long window_ = 0;
};

// How long a 4,096-bit key pair may take: seconds, and many more on a
// machine busy with other work.
constexpr int kKeyPairTime = 90000;

std::string wrap_key(const std::string& session_key_hex, const fs::path& public_key, const TempDir& dir) {
  std::string bytes;
  for (std::size_t i = 0; i < session_key_hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(session_key_hex.substr(i, 2), nullptr, 16)));
  testing_support::write_file(dir / "session.key", bytes);
  auto r = testing_support::run_program(
      "openssl", {"pkeyutl", "-encrypt", "-pubin", "-inkey", public_key.string(), "-pkeyopt", "rsa_padding_mode:oaep",
                  "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", "-in", (dir / "session.key").string(),
                  "-out", (dir / "wrapped.bin").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string wrapped = testing_support::read_file(dir / "wrapped.bin");
  std::string hex;
  for (unsigned char c : wrapped) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  return hex;
}

// The line below the object-key field shows the whole of its text: every
// wrapped line inside the box, at a readable size.
void expect_whole_problem(ArcelaWindow& app) {
  std::vector<json> all = app.widgets();
  for (const json& w : all)
    if (w["kind"] == "box" && w["visible"] == true && w["label"] == app.problem()) {
      EXPECT_LE(w["label_lines_w"].get<int>(), w["label_room_w"].get<int>()) << w;
      EXPECT_LE(w["label_lines_h"].get<int>(), w["label_room_h"].get<int>()) << w;
      EXPECT_GE(w["label_size"].get<int>(), 10) << w;
      // Below the object key, above the session key.
      EXPECT_GE(w["y"].get<int>(), app.widget("Object-sleutel:")["y"].get<int>() + app.widget("Object-sleutel:")["h"].get<int>());
      EXPECT_LE(w["y"].get<int>() + w["h"].get<int>(), app.widget("Eenmalige sleutel:")["y"].get<int>());
      return;
    }
  ADD_FAILURE() << "no box shows " << app.problem();
}

class GuiStart : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(GuiStart, OpensTheWindowAndEndsWithDone) {
  ArcelaWindow app(GetParam());
  const VirtualDisplay& display = app.display();
  EXPECT_EQ(display.window_name(app.id()), expected_title());
  testing_support::Geometry g = display.geometry(app.id());
  EXPECT_EQ(g.w, 700);
  EXPECT_EQ(g.h, 225);
  EXPECT_EQ(g.x, (1280 - 700) / 2);
  EXPECT_EQ(g.y, (1024 - 225) / 2);

  // A fixed size, and the built-in logo as icon.
  std::string hints = display.tool("xprop", {"-id", std::to_string(app.id()), "WM_NORMAL_HINTS"}).out;
  EXPECT_NE(hints.find("minimum size: 700 by 225"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 700 by 225"), std::string::npos) << hints;
  std::string icon = display.tool("xprop", {"-id", std::to_string(app.id()), "-notype", "32c", "_NET_WM_ICON"}).out;
  EXPECT_TRUE(icon.starts_with("_NET_WM_ICON = 128, 128, ")) << icon.substr(0, 80);

  // Three tabs in order, "Notaris" in front, titles on a 30-pixel strip.
  std::vector<json> widgets = app.widgets();
  json tabs;
  for (const json& w : widgets)
    if (w["kind"] == "tabs") tabs = w;
  ASSERT_FALSE(tabs.is_null());
  EXPECT_EQ(tabs["value"], "Notaris\t\t");
  std::vector<std::string> titles;
  for (const json& t : tabs["titles"]) {
    titles.push_back(t["label"]);
    EXPECT_EQ(t["h"], 30);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Notaris\t\t", "Licentiegever\t\t", "Certificaten\t\t"}));
  // Window and pages on RGB(240, 240, 240), typing fields white, read-only
  // fields RGB(232, 232, 232).
  for (const json& w : widgets) {
    std::string expected = w["kind"] == "input" ? "ffffff" : w["kind"] == "output" ? "e8e8e8" : "f0f0f0";
    EXPECT_EQ(w["color"], expected) << w["label"];
  }
  for (const json& w : widgets)
    if (w["kind"] == "grid" && w["label"] != "") {
      EXPECT_EQ(w["y"], 30) << w["label"];
      EXPECT_EQ(w["h"], 195) << w["label"];
      EXPECT_EQ(w["w"], 700) << w["label"];
    }

  EXPECT_EQ(app.close(), 0) << app.process().err();
  std::string out = testing_support::after_banner(app.process().out());
  // The run without a subcommand says so; `arcela gui` was asked for the window.
  bool notice = out.starts_with("No arguments provided: Starting GUI...\nTry running with --help for more information.\n");
  EXPECT_EQ(notice, GetParam().empty()) << out;
  EXPECT_TRUE(out.ends_with("GUI: Done.\n")) << out;
  EXPECT_EQ(app.process().err(), "");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutGui, GuiStart,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"gui"}));

TEST(Gui, PagesLookTidy) {
  ArcelaWindow app;
  struct PageCase {
    std::string tab;
    std::string screenshot;
    std::vector<std::string> labels;  // top to bottom, fields before buttons
  };
  std::vector<PageCase> pages = {
      // The empty label is the line for the unwrapping's error, below the object key.
      {"Notaris\t\t",
       "notaris",
       {"Privé-sleutel:", "Kies een bestand", "Object-sleutel:", "", "Eenmalige sleutel:", "Kopieer", "Aanmeldbericht:",
        "Controleer"}},
      {"Licentiegever\t\t",
       "licentiegever",
       {"Nummer:", "Bronmap:", "Kies een map", "Privé-sleutel:", "Kies een bestand", "Depot-object maken:",
        "Aanmeldbericht verzenden:"}},
      {"Certificaten\t\t", "certificaten", {"Nieuw certificaat:", "Opslaan"}},
  };
  for (const PageCase& page : pages) {
    SCOPED_TRACE(page.screenshot);
    app.click_tab(page.tab);
    std::vector<json> shown;
    for (const json& w : app.widgets())
      if (w["visible"] == true && w["kind"] != "grid" && w["kind"] != "tabs" && w["kind"] != "window") shown.push_back(w);
    std::vector<std::string> labels;
    for (const json& w : shown) labels.push_back(w["label"]);
    EXPECT_EQ(labels, page.labels);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const json& a = shown[i];
      // Inside the page, below the tab strip.
      EXPECT_GE(a["x"].get<int>(), 15);
      EXPECT_LE(a["x"].get<int>() + a["w"].get<int>(), 685);
      EXPECT_GE(a["y"].get<int>(), 45);
      EXPECT_LE(a["y"].get<int>() + a["h"].get<int>(), 210);
      EXPECT_GE(a["h"].get<int>(), 20);
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        const json& b = shown[j];
        bool apart = a["x"].get<int>() + a["w"].get<int>() <= b["x"].get<int>() ||
                     b["x"].get<int>() + b["w"].get<int>() <= a["x"].get<int>() ||
                     a["y"].get<int>() + a["h"].get<int>() <= b["y"].get<int>() ||
                     b["y"].get<int>() + b["h"].get<int>() <= a["y"].get<int>();
        EXPECT_TRUE(apart) << a["label"] << " overlaps " << b["label"];
      }
      // Field labels are drawn left of the field, right-aligned 3 pixels
      // before it: they must not reach into the page margin.
      if (a["kind"] == "input" || a["kind"] == "output") {
        EXPECT_GE(a["x"].get<int>() - 3 - a["label_w"].get<int>(), 15) << a["label"];
      }
    }
    app.screenshot(page.screenshot);
  }
  EXPECT_EQ(app.close(), 0);
}

TEST(Gui, TabMovesTheFocusDownThePage) {
  ArcelaWindow app;
  app.click_tab("Licentiegever\t\t");
  app.click("Nummer:");
  std::vector<std::string> order;
  for (int i = 0; i < 7; ++i) {
    for (const json& w : app.widgets())
      if (w["focus"] == true) order.push_back(w["label"]);
    app.display().key("Tab");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Nummer:", "Bronmap:", "Kies een map", "Privé-sleutel:", "Kies een bestand",
                                             "Depot-object maken:", "Aanmeldbericht verzenden:"}));
  EXPECT_EQ(app.close(), 0);
}

TEST(Gui, LicensorPageComposesTheCommandLines) {
  ArcelaWindow app;
  app.click_tab("Licentiegever\t\t");
  fs::path folder = app.dir() / "mijn project";
  fs::create_directory(folder);
  fs::path key_file = testing_support::test_keys(0).private_key;

  // Typing alone changes nothing; leaving the field does.
  app.click("Nummer:");
  app.display().type(" 12345");
  EXPECT_EQ(app.value("Depot-object maken:"), "");
  app.display().key("Tab");
  EXPECT_EQ(app.value("Nummer:"), " 12345");
  EXPECT_EQ(app.value("Depot-object maken:"), "Vul een nummer en een map in");
  EXPECT_EQ(app.value("Aanmeldbericht verzenden:"), "");

  app.answer_chooser(folder.string());
  app.click("Kies een map");
  // The folder chooser is set up with no filter: GTK's greys out every
  // folder a filter does not match, so only the one shown could be chosen.
  EXPECT_EQ(app.next_note("choose folder"), "");
  EXPECT_EQ(app.value("Bronmap:"), folder.string());
  EXPECT_EQ(app.value("Depot-object maken:"), "arcela make 12345 '" + folder.string() + "'");
  EXPECT_EQ(app.value("Aanmeldbericht verzenden:"), "Kies een map en een bestand");

  app.answer_chooser(key_file.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.next_note("choose file"), "Key files\t*.key");
  EXPECT_EQ(app.value("Privé-sleutel:"), key_file.string());
  EXPECT_EQ(app.value("Aanmeldbericht verzenden:"), "arcela send 'mijn project.json' " + key_file.string());
  app.screenshot("licentiegever-ingevuld");
  // Pasted into a shell, each line gives the program its words.
  auto words_of = [](const std::string& line) {
    auto r = testing_support::run_program("sh", {"-c", "arcela() { printf '%s\\n' \"$@\"; }; " + line});
    EXPECT_EQ(r.exit_code, 0) << line << r.err;
    return r.out;
  };
  EXPECT_EQ(words_of(app.value("Depot-object maken:")), "make\n12345\n" + folder.string() + "\n");
  EXPECT_EQ(words_of(app.value("Aanmeldbericht verzenden:")), "send\nmijn project.json\n" + key_file.string() + "\n");

  // Failed choices leave every field as it was. A cancelled one says
  // nothing: the next dialog is the one of the failure after it.
  app.answer_chooser("CANCEL");
  app.click("Kies een map");
  EXPECT_EQ(app.next_note("choose folder"), "");
  app.answer_chooser("ERROR the chooser broke");
  app.click("Kies een map");
  EXPECT_EQ(app.close_dialog("melding"), "Fout bij het kiezen van map: the chooser broke");
  // A folder that does not exist is refused, not put into the command.
  app.answer_chooser((app.dir() / "verdwenen").string());
  app.click("Kies een map");
  EXPECT_EQ(app.close_dialog(), "Fout bij het kiezen van map: Map bestaat niet: " + (app.dir() / "verdwenen").string());
  testing_support::write_file(app.dir() / "not-a-key.key", "hello\n");
  app.answer_chooser((app.dir() / "not-a-key.key").string());
  app.click("Kies een bestand");
  auto refused = arcela_core::crypto::key::read_private_key(app.dir() / "not-a-key.key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(app.close_dialog(), "Fout bij het kiezen van bestand: " + refused.error().message());
  EXPECT_EQ(app.value("Bronmap:"), folder.string());
  EXPECT_EQ(app.value("Privé-sleutel:"), key_file.string());
  EXPECT_EQ(app.value("Depot-object maken:"), "arcela make 12345 '" + folder.string() + "'");

  // The number again, with the folder chosen.
  app.click("Nummer:");
  app.display().key("ctrl+a");
  app.display().type("777");
  app.display().key("Tab");
  EXPECT_EQ(app.value("Depot-object maken:"), "arcela make 777 '" + folder.string() + "'");
  EXPECT_EQ(app.close(), 0);
}

TEST(Gui, NotaryPageUnwrapsTheObjectKey) {
  ArcelaWindow app;
  testing_support::KeyFiles notary = testing_support::test_keys(1);
  const std::string session_key = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  std::string object_key = wrap_key(session_key, notary.public_key, app.dir());
  ASSERT_EQ(object_key.size(), 1024u);

  // "Kopieer" copies only a key: with none shown it is off and copies nothing.
  app.display().offer_clipboard("old text");
  EXPECT_EQ(app.widget("Kopieer")["active"], false);
  app.click("Kopieer");
  EXPECT_EQ(app.clipboard(), "old text");

  // No key file yet: the reader's error for an empty path, on the line
  // below the field, and no key in the key field.
  app.click("Object-sleutel:");
  app.display().type("abcd");
  auto no_key = arcela_core::crypto::key::read_private_key("");
  ASSERT_FALSE(no_key);
  const std::string no_key_problem = "Ontsleutelen mislukt: " + no_key.error().message();
  EXPECT_EQ(app.await_problem(no_key_problem), no_key_problem);
  EXPECT_EQ(app.value("Eenmalige sleutel:"), "");
  expect_whole_problem(app);
  app.screenshot("notaris-fout");

  // A cancelled choice says nothing and changes nothing.
  app.answer_chooser("CANCEL");
  app.click("Kies een bestand");
  EXPECT_EQ(app.next_note("choose file"), "Key files\t*.key");
  app.answer_chooser(notary.private_key.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.next_note("choose file"), "Key files\t*.key");
  EXPECT_EQ(app.value("Privé-sleutel:"), notary.private_key.string());
  // Choosing the key does not unwrap by itself.
  EXPECT_EQ(app.problem(), no_key_problem);

  // Pasted with white space around it, as it comes out of a mail: the key
  // shows at once, without leaving the field.
  app.display().offer_clipboard("  " + object_key + " \n");
  app.click("Object-sleutel:");
  app.display().key("ctrl+a");
  app.display().key("ctrl+v");
  EXPECT_EQ(app.await_value("Eenmalige sleutel:", session_key), session_key);
  EXPECT_EQ(app.problem(), "");
  // All 64 digits show in the field.
  json key_field = app.widget("Eenmalige sleutel:");
  EXPECT_LE(key_field["text_w"].get<int>(), key_field["text_room"].get<int>()) << key_field;
  app.screenshot("notaris-ingevuld");

  app.click("Kopieer");
  EXPECT_EQ(app.clipboard(), session_key);
  EXPECT_EQ(app.widget("Gekopieerd")["kind"], "button");
  app.screenshot("notaris-gekopieerd");

  // Another key file leaves the shown key alone.
  testing_support::KeyFiles stranger = testing_support::test_keys(2);
  app.answer_chooser(stranger.private_key.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.value("Privé-sleutel:"), stranger.private_key.string());
  EXPECT_EQ(app.value("Eenmalige sleutel:"), session_key);

  struct Case {
    std::string typed;
    std::string problem;
    bool pasted = false;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", "Ontsleutelen mislukt: Odd number of digits"},
           {"g0", "Ontsleutelen mislukt: Invalid character 'g' at position 0"},
           {"0g", "Ontsleutelen mislukt: Invalid character 'g' at position 1"},
           // é is two bytes: an even length, and its first byte is refused.
           // It is pasted: xdotool types a character the keyboard lacks by
           // remapping a key for a moment, which a busy machine can miss.
           {"é", "Ontsleutelen mislukt: Invalid character 'Ã' at position 0", true},
       }) {
    if (c.pasted) app.display().offer_clipboard(c.typed);
    app.click("Object-sleutel:");
    app.display().key("ctrl+a");
    app.display().key("BackSpace");
    if (c.pasted) app.display().key("ctrl+v");
    else app.display().type(c.typed);
    EXPECT_EQ(app.await_problem(c.problem), c.problem) << c.typed;
    EXPECT_EQ(app.value("Eenmalige sleutel:"), "") << c.typed;
  }
  // The error is never copied.
  EXPECT_EQ(app.widget("Kopieer")["active"], false);
  app.display().offer_clipboard("old text");
  app.click("Kopieer");
  EXPECT_EQ(app.clipboard(), "old text");

  // The stranger's key does not open this object key: `arcela key`'s
  // text for it, whole, on the lines below the field.
  app.display().offer_clipboard(object_key);
  app.click("Object-sleutel:");
  app.display().key("ctrl+a");
  app.display().key("ctrl+v");
  const std::string refused_problem = "Ontsleutelen mislukt: De object-sleutel is niet te openen met sleutelbestand '" +
                                      stranger.private_key.string() +
                                      "': die is niet met de public key daarvan versleuteld, of is beschadigd";
  EXPECT_EQ(app.await_problem(refused_problem), refused_problem);
  EXPECT_EQ(app.value("Eenmalige sleutel:"), "");
  expect_whole_problem(app);
  app.screenshot("notaris-verkeerde-sleutel");
  EXPECT_EQ(app.close(), 0);
}

// The notary page runs verify on a deposit: its counter on top while it
// runs, then the verdict, and the report below it in a window of its own.
TEST(Gui, NotaryPageVerifiesADeposit) {
  TempDir deposit;
  fs::path made = deposit / "made";
  auto r = testing_support::make_test_deposit(deposit.path(), made);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::uint64_t megabytes = (fs::file_size(made / "proj.bin") + 1048575) / 1048576;
  ArcelaWindow app;

  // The statuses of one verification, from the first to the verdict.
  auto statuses = [&] {
    std::vector<std::string> seen{app.next_note("status")};
    while (!seen.back().empty() && seen.back().starts_with("Controleren")) seen.push_back(app.next_note("status"));
    return seen;
  };
  // The report window's verdict and report, as shown.
  auto report = [&] {
    std::vector<json> all = app.widgets();
    json text, verdict;
    for (const json& w : all)
      if (w["kind"] == "text" && w["visible"] == true) text = w;
    for (const json& w : all)
      if (!text.is_null() && w["kind"] == "box" && w["visible"] == true && w["screen_y"] < text["screen_y"] &&
          w["screen_x"] == text["screen_x"])
        verdict = w;
    if (text.is_null() || verdict.is_null()) {
      ADD_FAILURE() << "no report window";
      return std::pair<std::string, std::string>();
    }
    return std::pair<std::string, std::string>(verdict["label"], text["value"]);
  };

  // The verdict's box holds all of its wrapped lines.
  auto expect_whole_verdict = [&] {
    for (const json& w : app.widgets())
      if (w["kind"] == "box" && w["visible"] == true && w["label_lines_h"].is_number()) {
        EXPECT_LE(w["label_lines_w"].get<int>(), w["label_room_w"].get<int>()) << w;
        EXPECT_LE(w["label_lines_h"].get<int>(), w["label_room_h"].get<int>()) << w;
        return;
      }
    ADD_FAILURE() << "no verdict";
  };

  app.answer_chooser("CANCEL");
  app.click("Controleer");
  EXPECT_EQ(app.next_note("choose file"), "Aanmeldberichten\t*.json");
  EXPECT_EQ(app.value("Aanmeldbericht:"), "");

  // No key chosen and none beside the announcement: told at once, before
  // the depot object is read (no counter).
  const fs::path default_key = made / "private-notaris-test.key";
  app.answer_chooser((made / "proj.json").string());
  app.click("Controleer");
  std::vector<std::string> not_started = statuses();
  EXPECT_EQ(not_started, (std::vector<std::string>{
                             "Controleren...", "Controle niet gestart: Sleutelbestand '" + default_key.string() +
                                                   "' (standaardnaam bij CERTIFICAAT 'notaris-test'): No such file "
                                                   "or directory (os error 2)"}));
  {
    auto [verdict, text] = report();
    EXPECT_EQ(verdict, not_started.back());
    EXPECT_EQ(text, "Er is geen sleutelbestand gekozen en naast het aanmeldbericht staat geen bruikbaar "
                    "'private-notaris-test.key'. Kies de private key van de notaris bij \"Privé-sleutel:\" met "
                    "\"Kies een bestand\".\n");
    expect_whole_verdict();
    auto shown = app.display().windows_of(app.process().pid(), 2);
    ASSERT_EQ(shown.size(), 2u);
    app.screenshot("controle-zonder-sleutel", shown[0] == app.id() ? shown[1] : shown[0]);
  }

  // verify's default key: named after the announcement's CERTIFICAAT, beside it.
  fs::copy_file(testing_support::test_keys(1).private_key, default_key);

  app.answer_chooser((made / "proj.json").string());
  app.click("Controleer");
  std::vector<std::string> seen = statuses();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "Controleren...");
  EXPECT_EQ(seen[seen.size() - 2], fmt::format("Controleren: {} van {} MB", megabytes, megabytes));
  EXPECT_EQ(seen.back(), "Depotobject geverifieerd: het archief bevat precies de bestandenlijst");
  EXPECT_EQ(app.value("Aanmeldbericht:"), (made / "proj.json").string());
  auto [verdict, text] = report();
  EXPECT_EQ(verdict, seen.back());
  for (const char* line : {"Controle checksum depot-object: geslaagd\n", "Controle aantal bestanden: geslaagd\n",
                           "\nArchief vergeleken met bestandenlijst:\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  auto windows = app.display().windows_of(app.process().pid(), 2);
  ASSERT_EQ(windows.size(), 2u);
  unsigned long report_window = windows[0] == app.id() ? windows[1] : windows[0];
  EXPECT_EQ(app.display().window_name(report_window), "Controle van proj.json");
  app.screenshot("controle-geslaagd", report_window);

  // With the key file of the page, which is not the notary's here.
  app.answer_chooser(testing_support::test_keys(2).private_key.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.next_note("choose file"), "Key files\t*.key");
  app.answer_chooser((made / "proj.json").string());
  app.click("Controleer");
  seen = statuses();
  EXPECT_TRUE(seen.back().starts_with("Controle sessiesleutel mislukt: ")) << seen.back();
  std::tie(verdict, text) = report();
  EXPECT_EQ(verdict, seen.back());
  EXPECT_NE(text.find("Controle ontsleuteling: niet uitgevoerd\n"), std::string::npos) << text;
  expect_whole_verdict();
  app.screenshot("controle-mislukt", report_window);

  // A chosen key file that is gone by now: told before the object is read.
  fs::path gone = app.dir() / "weg.key";
  fs::copy_file(testing_support::test_keys(1).private_key, gone);
  app.answer_chooser(gone.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.value("Privé-sleutel:"), gone.string());
  fs::remove(gone);
  app.answer_chooser((made / "proj.json").string());
  app.click("Controleer");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Controleren...", "Controle niet gestart: Sleutelbestand '" +
                                                                          gone.string() +
                                                                          "': No such file or directory (os error 2)"}));
  EXPECT_EQ(report().second, "");

  // Closing the main window ends the program, the report window with it.
  EXPECT_EQ(app.close(), 0) << app.process().err();
  EXPECT_TRUE(app.process().out().ends_with("GUI: Done.\n"));
}

TEST(Gui, CertificatePageSavesAKeyPair) {
  ArcelaWindow app;
  app.click_tab("Certificaten\t\t");
  fs::path folder = app.dir() / "sleutels";
  fs::create_directory(folder);

  // A cancelled choice says nothing; a folder that does not exist is refused.
  app.answer_chooser("CANCEL");
  app.click("Opslaan");
  EXPECT_EQ(app.next_note("choose folder"), "");
  app.answer_chooser((app.dir() / "no such folder").string());
  app.click("Opslaan");
  EXPECT_EQ(app.close_dialog(), "Fout bij het kiezen van map: Map bestaat niet: " + (app.dir() / "no such folder").string());
  EXPECT_TRUE(fs::is_empty(folder));

  app.answer_chooser(folder.string());
  app.click("Opslaan");
  // The cert command runs in the process, banner and all.
  auto banner = app.process().next_line([](std::string_view l) { return l.starts_with("arcela v2.0.6 "); });
  EXPECT_TRUE(banner.has_value());
  // Meanwhile the window answers, its button off until the pair is made:
  // the page as it is while the work goes on.
  EXPECT_EQ(app.widget("Opslaan")["active"], false);
  app.screenshot("certificaten-bezig");
  EXPECT_EQ(app.close_dialog("", kKeyPairTime), "Certificaat opgeslagen in: " + fs::canonical(folder).string());
  EXPECT_TRUE(fs::exists(folder / "private.key"));
  EXPECT_TRUE(fs::exists(folder / "public.key"));
  // Into the chosen folder, not the one around it.
  EXPECT_FALSE(fs::exists(app.dir() / "private.key"));
  EXPECT_FALSE(fs::exists(app.dir() / "public.key"));
  EXPECT_EQ(app.widget("Opslaan")["active"], true);

  // A pair already there is replaced only when the user says so, and then
  // kept beside the new one.
  const std::string first_private = testing_support::read_file(folder / "private.key");
  const std::string question = "In '" + folder.string() +
                               "' staat al een sleutelpaar. Vervangen? Het oude paar blijft bewaard als "
                               "private.key.bak en public.key.bak.";
  app.answer_chooser(folder.string());
  app.click("Opslaan");
  EXPECT_EQ(app.answer_dialog("question", "Annuleren"), question);
  EXPECT_EQ(testing_support::read_file(folder / "private.key"), first_private);
  EXPECT_FALSE(fs::exists(folder / "private.key.bak"));
  app.answer_chooser(folder.string());
  app.click("Opslaan");
  EXPECT_EQ(app.answer_dialog("question", "Vervangen"), question);
  EXPECT_EQ(app.close_dialog("", kKeyPairTime), "Certificaat opgeslagen in: " + fs::canonical(folder).string());
  EXPECT_EQ(testing_support::read_file(folder / "private.key.bak"), first_private);
  EXPECT_NE(testing_support::read_file(folder / "private.key"), first_private);

  // Closed while a pair is being made: the pair is finished, then the run ends as usual.
  fs::path second = app.dir() / "tweede";
  fs::create_directory(second);
  app.answer_chooser(second.string());
  app.click("Opslaan");
  EXPECT_EQ(app.next_note("choose folder"), "");
  EXPECT_EQ(app.widget("Opslaan")["active"], false);
  EXPECT_EQ(app.close(kKeyPairTime), 0) << app.process().err();
  EXPECT_TRUE(fs::exists(second / "private.key"));
  EXPECT_TRUE(fs::exists(second / "public.key"));
  EXPECT_TRUE(app.process().out().ends_with("GUI: Done.\n"));
}

// Making a key pair takes seconds and decrypting a moment: the cursor over
// the window says so, and is the window's usual one again before anything
// else shows.
TEST(Gui, TheCursorWaitsWhileAKeyPairIsMadeOrAnObjectKeyDecrypted) {
  ArcelaWindow app;
  testing_support::CursorWatch cursor(app.display());
  using Changes = std::vector<testing_support::CursorChange>;
  auto print = [](const Changes& changes) {
    std::string text;
    for (const auto& c : changes)
      text += c.window ? " window" : " " + std::to_string(c.cursor.serial) + "/" + c.cursor.name;
    return text;
  };
  // The cursors shown before the first window that appeared.
  auto cursors_until_a_window = [](const Changes& changes) {
    std::vector<testing_support::ShownCursor> out;
    for (const auto& c : changes) {
      if (c.window) break;
      out.push_back(c.cursor);
    }
    return out;
  };

  app.click_tab("Certificaten\t\t");
  fs::path folder = app.dir() / "sleutels";
  fs::create_directory(folder);
  app.answer_chooser(folder.string());
  app.widgets();
  cursor.changes();
  testing_support::ShownCursor usual = cursor.shown();
  app.click("Opslaan");
  EXPECT_EQ(app.close_dialog("", kKeyPairTime), "Certificaat opgeslagen in: " + fs::canonical(folder).string());
  Changes making = cursor.changes();
  auto before_dialog = cursors_until_a_window(making);
  std::vector<testing_support::ShownCursor> waiting;
  std::ranges::copy_if(before_dialog, std::back_inserter(waiting), [&](const auto& c) { return c != usual; });
  EXPECT_FALSE(waiting.empty()) << print(making);
  EXPECT_TRUE(!before_dialog.empty() && before_dialog.back() == usual) << print(making);

  // The notary page unwraps as the object key is pasted.
  testing_support::KeyFiles notary = testing_support::test_keys(1);
  const std::string session_key(64, 'a');
  std::string object_key = wrap_key(session_key, notary.public_key, app.dir());
  app.click_tab("Notaris\t\t");
  app.answer_chooser(notary.private_key.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.value("Privé-sleutel:"), notary.private_key.string());
  app.display().offer_clipboard(object_key);
  app.click("Object-sleutel:");
  app.widgets();
  cursor.changes();
  app.display().key("ctrl+v");
  EXPECT_EQ(app.await_value("Eenmalige sleutel:", session_key), session_key);
  // Typing hides the cursor behind a fresh blank one each time, so the
  // wait cursor is told by being the one shown while the key pair was made.
  // The usual one follows it; a key pressed later (F12, which reads the
  // field) may hide it again.
  Changes decrypting = cursor.changes();
  auto waited = std::ranges::find_if(decrypting, [&](const auto& c) {
    return !c.window && std::ranges::find(waiting, c.cursor) != waiting.end();
  });
  ASSERT_NE(waited, decrypting.end()) << print(decrypting);
  EXPECT_TRUE(std::any_of(waited + 1, decrypting.end(), [&](const auto& c) { return !c.window && c.cursor == usual; }))
      << print(decrypting);
  EXPECT_EQ(app.close(), 0);
}

TEST(Gui, WithoutADisplayTheRunFails) {
  auto r = testing_support::run_arcela({"gui"}, {.env = {{"DISPLAY", ":65000"}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Can't open display: :65000\n");
}

}  // namespace
