/*
 * Checks the grid's arithmetic by comparing exact rectangles after a layout, on pages built by the
 * window's components and on small grids made by hand. Further tests cover refused placements and
 * the callbacks that the grid keeps. Widgets join whichever FLTK group is current when they are
 * made, so the order of begin(), end() and new decides the parent in each test.
 */
#include "window/grid.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "window/components.h"

namespace arcela::window {
namespace {

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};

// Lets GoogleTest print the four numbers when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

Rect rect_of(const Fl_Widget* w) { return {w->x(), w->y(), w->w(), w->h()}; }

// The window's pages: 700 x 195 below the 30-pixel tab strip.
class GridTest : public ::testing::Test {
 protected:
  // A new window becomes the current group; ending it here means that a widget joins it only after
  // a test calls begin().
  void SetUp() override { window_.end(); }
  Fl_Window window_{700, 225};
};

TEST_F(GridTest, PageCellsShareTheWidthBeyondTheMinimums) {
  window_.begin();
  Grid* page = components::create_tab("page");
  std::vector<Fl_Box*> fields;
  for (int row = 0; row < 5; ++row) fields.push_back(new Fl_Box(0, 0, 0, 0));
  auto* label = new Fl_Box(0, 0, 0, 0);
  page->end();
  window_.end();
  for (int row = 0; row < 5; ++row) ASSERT_TRUE(page->widget(fields[row], row, 1));
  ASSERT_TRUE(page->widget(label, 0, 0));
  // The label column becomes 50 + 155 = 205 wide, so the fields start at 15 + 205 + 10 = 230 and
  // get 300 + 155 = 455.
  page->resize(0, 30, 700, 195);

  // 700 less margins (30) and the gap (10): 660, of which the minimums 50
  // and 300 take 350; the other 310 go half and half.
  EXPECT_EQ(rect_of(label), (Rect{15, 45, 205, 25}));
  // 195 less margins and four gaps leaves 125 for five rows.
  for (int row = 0; row < 5; ++row) EXPECT_EQ(rect_of(fields[row]), (Rect{230, 45 + 35 * row, 455, 25})) << row;
}

TEST_F(GridTest, RowGridInAPageCellSplitsItsCell) {
  window_.begin();
  Grid* page = components::create_tab("page");
  auto row = components::add_output_row(*page, 2, "Label:", "Button");
  page->end();
  window_.end();
  ASSERT_TRUE(row);
  page->resize(0, 30, 700, 195);
  // The cell is 455 wide; beyond 200 and 70 the other 185 are shared.
  EXPECT_EQ(rect_of(row->field), (Rect{230, 115, 292, 25}));
  // The odd pixel goes to the button: 185 / 2 gives the field 92 and leaves 93, so the widths are
  // 292 and 163. The button starts at 230 + 292 = 522, with no gap between them.
  EXPECT_EQ(rect_of(row->button), (Rect{522, 115, 163, 25}));
  EXPECT_EQ(row->field->color(), components::output_color());
  EXPECT_STREQ(row->field->label(), "Label:");
  EXPECT_STREQ(row->button->label(), "Button");
}

// The minimums and the gap need 50 + 10 + 300 = 360 of the 100 pixels. The extra space is then
// held at 0 instead of going negative, and the second box runs past the grid's edge.
TEST_F(GridTest, TooSmallAGridKeepsTheMinimumsAndOverflows) {
  window_.begin();
  auto* grid = new Grid(0, 0, 100, 40);
  auto* a = new Fl_Box(0, 0, 0, 0);
  auto* b = new Fl_Box(0, 0, 0, 0);
  grid->end();
  grid->layout(1, 2);
  grid->gap(0, 10);
  grid->col_width(0, 50);
  grid->col_width(1, 300);
  ASSERT_TRUE(grid->widget(a, 0, 0));
  ASSERT_TRUE(grid->widget(b, 0, 1));
  grid->layout_children();
  EXPECT_EQ(rect_of(a), (Rect{0, 0, 50, 40}));
  EXPECT_EQ(rect_of(b), (Rect{60, 0, 300, 40}));
}

TEST_F(GridTest, SpansAndAlignments) {
  window_.begin();
  auto* grid = new Grid(0, 0, 220, 110);
  auto* spanning = new Fl_Box(0, 0, 0, 0);
  grid->end();
  // Cells: columns x 10..105 and 125..220, rows y 5..50 and 60..105.
  auto set_up = [&] {
    // Runs anew for each case because layout() clears the placements: the last case's widget has
    // been deleted, and its cell must be free again. The minimums, gaps and margins fill the 220 x
    // 110 grid exactly, so no extra space shifts the expected numbers.
    grid->layout(2, 2);
    grid->gap(10, 20);
    grid->margin(10, 5, 0, 5);
    grid->col_width(0, 95);
    grid->col_width(1, 95);
    grid->row_height(0, 45);
    grid->row_height(1, 45);
    ASSERT_TRUE(grid->widget(spanning, 1, 0, 1, 2));
  };
  struct Case {
    unsigned align;
    Rect expected;
  };
  // The cases use the first cell, 95 x 45 at (10, 5), and a 20 x 15 widget. Right and bottom, for
  // example, give 10 + 95 - 20 = 85 and 5 + 45 - 15 = 35.
  for (const Case& c : std::vector<Case>{
           {kGridCenter, {47, 20, 20, 15}},
           {kGridLeft | kGridTop, {10, 5, 20, 15}},
           {kGridRight | kGridBottom, {85, 35, 20, 15}},
           {kGridFillHorizontal, {10, 20, 95, 15}},
           {kGridFillVertical | kGridRight, {85, 5, 20, 45}},
           {kGridFill, {10, 5, 95, 45}},
       }) {
    set_up();
    grid->begin();
    auto* w = new Fl_Box(0, 0, 20, 15);
    grid->end();
    ASSERT_TRUE(grid->widget(w, 0, 0, 1, 1, c.align));
    grid->layout_children();
    EXPECT_EQ(rect_of(w), c.expected) << c.align;
    // remove() takes the widget out of the group but not out of the placements, so no layout may
    // run between this and the next set_up().
    grid->remove(w);
    delete w;
  }
  EXPECT_EQ(rect_of(spanning), (Rect{10, 60, 210, 45}));
}

TEST_F(GridTest, ALargerWidgetWidensItsColumn) {
  window_.begin();
  auto* grid = new Grid(0, 0, 300, 20);
  auto* wide = new Fl_Box(0, 0, 250, 20);
  auto* other = new Fl_Box(0, 0, 0, 0);
  grid->end();
  grid->layout(1, 2);
  ASSERT_TRUE(grid->widget(wide, 0, 0, 1, 1, kGridLeft));
  ASSERT_TRUE(grid->widget(other, 0, 1));
  grid->layout_children();
  EXPECT_EQ(rect_of(wide), (Rect{0, 0, 250, 20}));
  // The 50 pixels beyond the wide box's 250 are halved: its column becomes 275, and the other
  // column, with no minimum, gets 25. Aligned left, the wide box keeps its 250.
  EXPECT_EQ(rect_of(other), (Rect{275, 0, 25, 20}));
}

TEST_F(GridTest, RefusesPlacementsOutsideTakenOrForeign) {
  window_.begin();
  auto* grid = new Grid(0, 0, 100, 100);
  grid->layout(2, 2);
  auto* a = new Fl_Box(0, 0, 0, 0);
  auto* b = new Fl_Box(0, 0, 0, 0);
  grid->end();
  // Made after the grid's end(), so its parent is the window and not the grid.
  auto* stranger = new Fl_Box(0, 0, 0, 0);
  window_.end();
  ASSERT_TRUE(grid->widget(a, 0, 0, 1, 2));

  // The cell is taken by a's span of two columns, although a was placed at (0, 0).
  EXPECT_EQ(grid->widget(b, 0, 1).error().message(), "grid cell (0, 1) is already taken");
  EXPECT_EQ(grid->widget(b, 2, 0).error().message(), "grid cells (2, 0) to (2, 0) lie outside the 2 x 2 grid");
  EXPECT_EQ(grid->widget(b, 1, 1, 1, 2).error().message(), "grid cells (1, 1) to (1, 2) lie outside the 2 x 2 grid");
  EXPECT_EQ(grid->widget(b, -1, 0).error().message(), "grid cells (-1, 0) to (-1, 0) lie outside the 2 x 2 grid");
  // Cell (1, 1) is free, so this error is about the widget and not the cell.
  EXPECT_EQ(grid->widget(a, 1, 1).error().message(), "the widget is already placed in the grid");
  EXPECT_EQ(grid->widget(stranger, 1, 1).error().message(), "the widget to place is not a child of the grid");
  // The refused attempts left no placement behind, so b can still be placed.
  EXPECT_TRUE(grid->widget(b, 1, 1));
}

TEST_F(GridTest, KeepsCallbacksForItsWidgets) {
  window_.begin();
  auto* grid = new Grid(0, 0, 100, 100);
  auto* box = new Fl_Box(0, 0, 0, 0);
  grid->end();
  int calls = 0;
  grid->on_callback(box, [&] { ++calls; });
  box->do_callback();
  box->do_callback();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace arcela::window
