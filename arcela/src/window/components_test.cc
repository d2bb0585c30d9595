/*
 * Checks the page constructor, the display form of paths and the choosers. No dialog opens: the
 * ChooserSeam fixture names an answer file in ARCELA_TEST_CHOOSER, and each test writes a path,
 * CANCEL or ERROR with a message into it before it calls a chooser. The answer stays in force
 * until the next one is written.
 */
#include "window/components.h"

#include <cstdlib>

#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "crypto/key.h"
#include "keys.h"
#include "testing.h"

namespace arcela::window::components {
namespace {

using testing_support::TempDir;

TEST(Components, TabFillsItsParentAndStaysOpen) {
  Fl_Window window(700, 225);
  auto* group = new Fl_Group(0, 30, 700, 195);
  // The page takes the group's rectangle, not the window's: y 30 and height 195, which is 225 less
  // the 30 above the group.
  Grid* page = create_tab("Licentiegever\t\t");
  EXPECT_EQ(Fl_Group::current(), page);
  Fl_Output* out = create_output("Uit:");
  page->end();
  group->end();
  window.end();
  EXPECT_EQ(out->parent(), page);
  EXPECT_STREQ(page->label(), "Licentiegever\t\t");
  EXPECT_EQ(page->x(), 0);
  EXPECT_EQ(page->y(), 30);
  EXPECT_EQ(page->w(), 700);
  EXPECT_EQ(page->h(), 195);
  EXPECT_EQ(out->color(), fl_rgb_color(232, 232, 232));
  EXPECT_STREQ(out->label(), "Uit:");
}

TEST(Components, DisplayTextReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(display_text("/tmp/mijn map/é"), "/tmp/mijn map/é");
  // The literal is split because \xFFb would be read as one hexadecimal escape.
  EXPECT_EQ(display_text("/tmp/a\xFF" "b"), "/tmp/a\xEF\xBF\xBD" "b");
  EXPECT_EQ(display_text("\xC3"), "\xEF\xBF\xBD");
  // C3 lacks its second byte and gives one mark, x stays, and the cut-off E2 82 gives one mark for
  // each byte, so three marks in all.
  EXPECT_EQ(display_text("\xC3x\xE2\x82"), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The chooser seam: tests answer the choosers through a file.
class ChooserSeam : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ARCELA_TEST_CHOOSER", answer_.c_str(), 1); }
  void TearDown() override { unsetenv("ARCELA_TEST_CHOOSER"); }
  void answer(const std::string& text) { testing_support::write_file(answer_, text + "\n"); }
  // Declared before answer_, whose initializer uses it: members are initialized in order of
  // declaration.
  TempDir dir_;
  std::filesystem::path answer_ = dir_ / "answer";
};

TEST_F(ChooserSeam, AnswersPathCancelOrFailure) {
  using Chooser = Fl_Native_File_Chooser;
  std::filesystem::path folder = dir_ / "some folder";
  std::filesystem::create_directory(folder);
  answer(folder.string());
  EXPECT_EQ(choose_folder().value(), folder);
  // A cancelled choice is no error.
  answer("CANCEL");
  EXPECT_EQ(choose_folder().value(), std::nullopt);
  EXPECT_EQ(create_file_chooser(Chooser::BROWSE_FILE, "Key files\t*.key").value(), std::nullopt);
  answer("ERROR no chooser here");
  EXPECT_EQ(create_file_chooser(Chooser::BROWSE_FILE, "x").error().message(), "no chooser here");

  // A folder must be one that exists; a file need not (its reader says so).
  answer((dir_ / "gone").string());
  EXPECT_EQ(choose_folder().error().message(),
            "Map bestaat niet: " + (dir_ / "gone").string());
  EXPECT_EQ(create_file_chooser(Chooser::BROWSE_FILE, "x").value(), dir_ / "gone");
  // The answer file itself serves as a path that exists but is no folder.
  answer(answer_.string());
  EXPECT_EQ(choose_folder().error().message(),
            "Geen map: " + answer_.string());
}

TEST_F(ChooserSeam, KeyFileMustHoldAPrivateKey) {
  testing_support::KeyFiles keys = testing_support::test_keys(0);
  answer(keys.private_key.string());
  EXPECT_EQ(select_key_file().value(), keys.private_key.string());

  for (const std::filesystem::path& bad : {keys.public_key, dir_ / "missing.key"}) {
    answer(bad.string());
    auto refused = select_key_file();
    ASSERT_FALSE(refused) << bad;
    // Compared with the reader's own error, so the test holds whatever its wording and shows that
    // it is passed on unchanged.
    EXPECT_EQ(refused.error(), arcela_core::crypto::key::read_private_key(bad).error());
  }
  answer("CANCEL");
  EXPECT_EQ(select_key_file().value(), std::nullopt);
}

}  // namespace
}  // namespace arcela::window::components
