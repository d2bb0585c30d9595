/*
 * Checks the page that composes two command lines from a number, a source folder and a key file.
 * The first two tests call the composing functions on a bare output field. The fixture builds the
 * real page in a window that is not shown, finds widgets by label and runs their callbacks
 * directly. A chooser's answer comes from a file named in the environment, so it must be written
 * before the button's callback runs.
 */
#include "window/licentiegever.h"

#include <cstdlib>

#include <FL/Fl_Input.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "window/find_widget_test.h"
#include "keys.h"
#include "testing.h"

namespace arcela::window::licentiegever {
namespace {

TEST(Licentiegever, MakeCommandNeedsNumberAndFolder) {
  Fl_Output field(0, 0, 0, 0);
  struct Case {
    std::string number, folder, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"", "", "Vul een nummer en een map in"},
           {"12345", "", "Vul een nummer en een map in"},
           {"", "/src", "Vul een nummer en een map in"},
           {"12345", "/home/me/src", "arcela make 12345 /home/me/src"},
           // Quoted for the shell the line is pasted into; the number trimmed,
           // as that shell dropped its spaces unquoted.
           {" 12 ", "/home/me/mijn project", "arcela make 12 '/home/me/mijn project'"},
           {" \t", "/src", "Vul een nummer en een map in"},
           {"12345", "/home/me/regel\neinde",
            "Niet als opdrachtregel te schrijven: \"/home/me/regel\\neinde\" bevat een regeleinde of ander stuurteken"},
       }) {
    set_make_cmd(&field, c.number, c.folder);
    // The inputs are printed on a mismatch, and EXPECT lets the remaining rows run.
    EXPECT_STREQ(field.value(), c.shown.c_str()) << c.number << "|" << c.folder;
  }
}

TEST(Licentiegever, SendCommandNamesTheAnnouncementAfterTheFolder) {
  Fl_Output field(0, 0, 0, 0);
  struct Case {
    std::string folder, key_file, shown;
  };
  // Only the folder's last component names the announcement, even with a slash at the end:
  // "/home/me/mijn project/" gives 'mijn project.json'. The key file keeps its whole path, and
  // each argument is quoted on its own.
  for (const Case& c : std::vector<Case>{
           {"", "", "Kies een map en een bestand"},
           {"/home/me/src", "", "Kies een map en een bestand"},
           {"", "/keys/private.key", "Kies een map en een bestand"},
           {"/home/me/src", "/keys/private.key", "arcela send src.json /keys/private.key"},
           {"/home/me/mijn project/", "/my keys/p.key", "arcela send 'mijn project.json' '/my keys/p.key'"},
           // A root has no name to make an announcement file of.
           {"/", "/keys/private.key", "Kies een map en een bestand"},
       }) {
    set_send_cmd(&field, c.folder, c.key_file);
    EXPECT_STREQ(field.value(), c.shown.c_str()) << c.folder << "|" << c.key_file;
  }
}

class LicentiegeverPage : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ARCELA_TEST_CHOOSER", (dir_ / "answer").c_str(), 1);
    // A new Fl_Window or Fl_Tabs makes itself the current group, so the tabs land in window_ and
    // draw() adds its page to the tabs. window_ deletes them all, so tabs_ needs no delete.
    tabs_ = new Fl_Tabs(0, 0, 700, 225);
    ASSERT_TRUE(draw());
    tabs_->end();
    window_.end();
  }
  void TearDown() override { unsetenv("ARCELA_TEST_CHOOSER"); }
  // The cast is unchecked, so the label must belong to an input. Fl_Output derives from Fl_Input,
  // so the read-only fields can be fetched this way too.
  Fl_Input* field(const char* label) { return static_cast<Fl_Input*>(probe::find_widget(&window_, label)); }
  void answer(const std::string& text) { testing_support::write_file(dir_ / "answer", text + "\n"); }

  testing_support::TempDir dir_;
  Fl_Window window_{700, 225};
  Fl_Tabs* tabs_ = nullptr;
};

TEST_F(LicentiegeverPage, CallbacksFillTheCommandFields) {
  EXPECT_STREQ(tabs_->child(0)->label(), "Licentiegever\t\t");
  Fl_Input* number = field("Nummer:");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->when(), FL_WHEN_RELEASE);
  for (const char* label : {"Nummer:", "Bronmap:", "Privé-sleutel:", "Depot-object maken:", "Aanmeldbericht verzenden:"})
    EXPECT_STREQ(field(label)->value(), "") << label;

  // Setting a value from code runs no callback, so each edit is followed by do_callback().
  number->value("12345");
  number->do_callback();
  EXPECT_STREQ(field("Depot-object maken:")->value(), "Vul een nummer en een map in");
  // The number is no part of the send command, so that field stays empty rather than asking for
  // input.
  EXPECT_STREQ(field("Aanmeldbericht verzenden:")->value(), "");

  std::string src = (dir_.path() / "src").string();
  std::filesystem::create_directory(src);
  answer(src);
  probe::find_widget(&window_, "Kies een map")->do_callback();
  EXPECT_EQ(field("Bronmap:")->value(), src);
  // The path is expected without quotes, so the temporary directory's own path must hold nothing
  // that the shell needs quoted.
  EXPECT_EQ(field("Depot-object maken:")->value(), "arcela make 12345 " + src);
  EXPECT_STREQ(field("Aanmeldbericht verzenden:")->value(), "Kies een map en een bestand");

  std::string key = testing_support::test_keys(0).private_key.string();
  answer(key);
  probe::find_widget(&window_, "Kies een bestand")->do_callback();
  EXPECT_EQ(field("Privé-sleutel:")->value(), key);
  EXPECT_EQ(field("Aanmeldbericht verzenden:")->value(), "arcela send src.json " + key);
  EXPECT_EQ(field("Depot-object maken:")->value(), "arcela make 12345 " + src);

  // A folder whose name is not UTF-8 is shown as no folder at all.
  std::filesystem::path odd = dir_ / "\xFFsrc";
  std::filesystem::create_directory(odd);
  answer(odd.string());
  // The number and key are still filled in, yet both commands give way to their prompts: the
  // earlier folder must not linger in either.
  probe::find_widget(&window_, "Kies een map")->do_callback();
  EXPECT_STREQ(field("Bronmap:")->value(), "");
  EXPECT_STREQ(field("Depot-object maken:")->value(), "Vul een nummer en een map in");
  EXPECT_STREQ(field("Aanmeldbericht verzenden:")->value(), "Kies een map en een bestand");
}

}  // namespace
}  // namespace arcela::window::licentiegever
