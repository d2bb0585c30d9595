// The window as a person meets it, on a private X server: its place, size,
// title and tabs, the licensor, notary and certificate pages driven with
// mouse and keyboard, the clipboard, and closing it.
//
// The program runs with two test seams switched on (see
// arcela/src/cmd/gui/probe.h): F12 prints the widget tree as JSON, so the
// test reads the fields a person would read off the screen, and file
// choosers take their answer from a file that the test writes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/key.h"
#include "cursor.h"
#include "keys.h"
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

// Every widget of `node` and below, depth first, each with the screen
// position of its window added.
void flatten(const json& node, int window_x, int window_y, std::vector<json>& out) {
  json copy = node;
  copy.erase("children");
  copy["screen_x"] = window_x + node["x"].get<int>();
  copy["screen_y"] = window_y + node["y"].get<int>();
  if (node["kind"] == "window") copy["screen_x"] = node["x"], copy["screen_y"] = node["y"];
  out.push_back(copy);
  if (node.contains("children"))
    for (const json& child : node["children"]) flatten(child, window_x, window_y, out);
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
    std::vector<json> out;
    if (!line) {
      ADD_FAILURE() << "no widget tree";
      return out;
    }
    json tree = json::parse(line->substr(6));
    for (const json& w : tree["windows"]) flatten(w, w["x"].get<int>(), w["y"].get<int>(), out);
    return out;
  }

  /// The shown widget labelled `label`.
  json widget(const std::string& label, unsigned long focus_window = 0) {
    for (const json& w : widgets(focus_window))
      if (w["label"] == label && w["visible"] == true) return w;
    ADD_FAILURE() << "no visible widget " << label;
    return json::object({{"value", ""}, {"screen_x", 0}, {"screen_y", 0}, {"w", 0}, {"h", 0}});
  }

  std::string value(const std::string& label) { return widget(label)["value"].get<std::string>(); }

  void click_widget(const json& w) {
    display_.click(w["screen_x"].get<int>() + w["w"].get<int>() / 2, w["screen_y"].get<int>() + w["h"].get<int>() / 2);
  }
  void click(const std::string& label) { click_widget(widget(label)); }

  void click_tab(const std::string& title) {
    for (const json& w : widgets())
      if (w["kind"] == "tabs")
        for (const json& t : w["titles"])
          if (t["label"] == title) {
            display_.click(w["screen_x"].get<int>() + t["x"].get<int>() + t["w"].get<int>() / 2,
                           w["screen_y"].get<int>() + t["y"].get<int>() + t["h"].get<int>() / 2);
            return;
          }
    ADD_FAILURE() << "no tab " << title;
  }

  /// What the next file chooser answers: a path, "CANCEL" or "ERROR text".
  void answer_chooser(const std::string& answer) { testing_support::write_file(answer_file_, answer + "\n"); }

  /// The text of the next probe note of `event`.
  std::string next_note(const std::string& event) {
    std::string prefix = "probe {\"event\":\"" + event + "\"";
    auto line = process_.next_line([&](std::string_view l) { return l.starts_with(prefix); });
    if (!line) {
      ADD_FAILURE() << "no " << event << "; output:\n" << process_.out();
      return "";
    }
    return json::parse(line->substr(6))["text"].get<std::string>();
  }

  /// Waits for the message dialog, checks that it shows the text that the
  /// program reported and closes it with its button, as a person would;
  /// returns that text.
  std::string close_dialog(const std::string& screenshot_name = "") {
    std::string text = next_note("message");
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
    // Its one button speaks the window's language.
    bool button = false;
    for (const json& w : all)
      if (w["kind"] == "button" && w["visible"] == true && w["label"] == "Sluiten") {
        click_widget(w);
        button = true;
        break;
      }
    EXPECT_TRUE(button) << "no button \"Sluiten\" in the dialog";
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
  int close() {
    display_.close_window(window_);
    return process_.wait();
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
  EXPECT_TRUE(out.starts_with("No arguments provided: Starting GUI...\nTry running with --help for more information.\n"))
      << out;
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
      {"Notaris\t\t", "notaris", {"Privé-sleutel:", "Kies een bestand", "Object-sleutel:", "Eenmalige sleutel:", "Kopieer"}},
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
  EXPECT_EQ(app.next_note("choose folder"), "Folders");
  EXPECT_EQ(app.value("Bronmap:"), folder.string());
  EXPECT_EQ(app.value("Depot-object maken:"), "arcela make  12345 " + folder.string());
  EXPECT_EQ(app.value("Aanmeldbericht verzenden:"), "Kies een map en een bestand");

  app.answer_chooser(key_file.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.next_note("choose file"), "Key files\t*.key");
  EXPECT_EQ(app.value("Privé-sleutel:"), key_file.string());
  EXPECT_EQ(app.value("Aanmeldbericht verzenden:"), "arcela send mijn project.json " + key_file.string());
  app.screenshot("licentiegever-ingevuld");

  // Failed choices leave every field as it was.
  app.answer_chooser("CANCEL");
  app.click("Kies een map");
  EXPECT_EQ(app.close_dialog("melding"), "Fout bij het kiezen van map: Geen bestand geselecteerd");
  app.answer_chooser("ERROR the chooser broke");
  app.click("Kies een map");
  EXPECT_EQ(app.close_dialog(), "Fout bij het kiezen van map: the chooser broke");
  testing_support::write_file(app.dir() / "not-a-key.key", "hello\n");
  app.answer_chooser((app.dir() / "not-a-key.key").string());
  app.click("Kies een bestand");
  auto refused = arcela_core::crypto::key::read_private_key(app.dir() / "not-a-key.key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(app.close_dialog(), "Fout bij het kiezen van bestand: " + refused.error().message());
  EXPECT_EQ(app.value("Bronmap:"), folder.string());
  EXPECT_EQ(app.value("Privé-sleutel:"), key_file.string());
  EXPECT_EQ(app.value("Depot-object maken:"), "arcela make  12345 " + folder.string());

  // The number again, with the folder chosen.
  app.click("Nummer:");
  app.display().key("ctrl+a");
  app.display().type("777");
  app.display().key("Tab");
  EXPECT_EQ(app.value("Depot-object maken:"), "arcela make 777 " + folder.string());
  EXPECT_EQ(app.close(), 0);
}

TEST(Gui, NotaryPageUnwrapsTheObjectKey) {
  ArcelaWindow app;
  testing_support::KeyFiles notary = testing_support::test_keys(1);
  const std::string session_key = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  std::string object_key = wrap_key(session_key, notary.public_key, app.dir());
  ASSERT_EQ(object_key.size(), 1024u);

  // An empty field is copied too.
  app.display().offer_clipboard("old text");
  app.click("Kopieer");
  EXPECT_EQ(app.clipboard(), "");

  // No key file yet: the reader's error for an empty path.
  app.enter("Object-sleutel:", "abcd");
  auto no_key = arcela_core::crypto::key::read_private_key("");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(app.value("Eenmalige sleutel:"), "Ontsleutelen mislukt: " + no_key.error().message());

  app.answer_chooser(notary.private_key.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.next_note("choose file"), "Key files\t*.key");
  EXPECT_EQ(app.value("Privé-sleutel:"), notary.private_key.string());
  // Choosing the key does not decrypt by itself.
  EXPECT_EQ(app.value("Eenmalige sleutel:"), "Ontsleutelen mislukt: " + no_key.error().message());

  // Pasted with white space around it, as it comes out of a mail.
  app.display().offer_clipboard("  " + object_key + " \n");
  app.click("Object-sleutel:");
  app.display().key("ctrl+a");
  app.display().key("ctrl+v");
  app.display().key("Tab");
  EXPECT_EQ(app.value("Eenmalige sleutel:"), session_key);
  app.screenshot("notaris-ingevuld");

  app.click("Kopieer");
  EXPECT_EQ(app.clipboard(), session_key);

  // Another key file leaves the shown key alone.
  testing_support::KeyFiles stranger = testing_support::test_keys(2);
  app.answer_chooser(stranger.private_key.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.value("Privé-sleutel:"), stranger.private_key.string());
  EXPECT_EQ(app.value("Eenmalige sleutel:"), session_key);

  struct Case {
    std::string typed;
    std::string shown;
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
    app.display().key("Tab");
    EXPECT_EQ(app.value("Eenmalige sleutel:"), c.shown) << c.typed;
  }
  // The copy takes whatever the field holds, an error text too.
  app.click("Kopieer");
  EXPECT_EQ(app.clipboard(), "Ontsleutelen mislukt: Invalid character 'Ã' at position 0");

  app.answer_chooser("CANCEL");
  app.click("Kies een bestand");
  EXPECT_EQ(app.close_dialog(), "Fout bij het kiezen van bestand: Geen bestand geselecteerd");
  EXPECT_EQ(app.value("Privé-sleutel:"), stranger.private_key.string());
  EXPECT_EQ(app.close(), 0);
}

TEST(Gui, CertificatePageSavesAKeyPair) {
  ArcelaWindow app;
  app.click_tab("Certificaten\t\t");
  fs::path folder = app.dir() / "sleutels";
  fs::create_directory(folder);

  app.answer_chooser("CANCEL");
  app.click("Opslaan");
  EXPECT_EQ(app.next_note("choose folder"), "Folders");
  EXPECT_EQ(app.close_dialog(), "Fout bij het kiezen van map: Geen bestand geselecteerd");
  EXPECT_TRUE(fs::is_empty(folder));

  app.answer_chooser(folder.string());
  app.click("Opslaan");
  // The cert command runs in the process, banner and all.
  auto banner = app.process().next_line([](std::string_view l) { return l.starts_with("arcela v2.0.6 "); });
  EXPECT_TRUE(banner.has_value());
  EXPECT_EQ(app.close_dialog(), "Certificaat opgeslagen in: " + fs::canonical(folder).string());
  EXPECT_TRUE(fs::exists(folder / "private.key"));
  EXPECT_TRUE(fs::exists(folder / "public.key"));

  app.answer_chooser((app.dir() / "no such folder").string());
  app.click("Opslaan");
  std::string failed = app.close_dialog();
  EXPECT_TRUE(failed.starts_with("Fout bij het maken van certificaat: ")) << failed;
  EXPECT_EQ(app.close(), 0);
}

// Making a key pair takes seconds and decrypting a moment, and the window
// cannot answer meanwhile: the cursor over it says so, and is the window's
// usual one again before anything else shows.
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
  EXPECT_EQ(app.close_dialog(), "Certificaat opgeslagen in: " + fs::canonical(folder).string());
  Changes making = cursor.changes();
  auto before_dialog = cursors_until_a_window(making);
  std::vector<testing_support::ShownCursor> waiting;
  std::ranges::copy_if(before_dialog, std::back_inserter(waiting), [&](const auto& c) { return c != usual; });
  EXPECT_FALSE(waiting.empty()) << print(making);
  EXPECT_TRUE(!before_dialog.empty() && before_dialog.back() == usual) << print(making);

  // The notary page decrypts when the object-key field is left.
  testing_support::KeyFiles notary = testing_support::test_keys(1);
  const std::string session_key(64, 'a');
  std::string object_key = wrap_key(session_key, notary.public_key, app.dir());
  app.click_tab("Notaris\t\t");
  app.answer_chooser(notary.private_key.string());
  app.click("Kies een bestand");
  EXPECT_EQ(app.value("Privé-sleutel:"), notary.private_key.string());
  app.display().offer_clipboard(object_key);
  app.click("Object-sleutel:");
  app.display().key("ctrl+v");
  app.widgets();
  cursor.changes();
  app.display().key("Tab");
  EXPECT_EQ(app.value("Eenmalige sleutel:"), session_key);
  // Typing hides the cursor behind a fresh blank one each time, so the
  // wait cursor is told by being the one shown while the key pair was made.
  Changes decrypting = cursor.changes();
  EXPECT_TRUE(std::ranges::any_of(decrypting, [&](const auto& c) {
    return !c.window && std::ranges::find(waiting, c.cursor) != waiting.end();
  })) << print(decrypting);
  EXPECT_EQ(cursor.shown(), usual) << print(decrypting);
  EXPECT_EQ(app.close(), 0);
}

TEST(Gui, WithoutADisplayTheRunFails) {
  auto r = testing_support::run_arcela({"gui"}, {.env = {{"DISPLAY", ":65000"}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Can't open display: :65000\n");
}

}  // namespace
