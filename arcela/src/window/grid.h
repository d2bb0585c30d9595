// A grid layout for FLTK 1.3, which has none: a group whose placed children
// are kept in the cells of a rows x columns table. Every page of the window
// is one, and a field with its button beside it sits in a small one.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <FL/Fl_Group.H>

#include "base/error.h"

namespace arcela::window {

/// How a widget sits in its cell: centred at its own size unless it sticks
/// to sides or fills an axis. Combine with |.
enum GridAlign : unsigned {
  kGridCenter = 0,
  kGridTop = 1,
  kGridBottom = 2,
  kGridLeft = 4,
  kGridRight = 8,
  kGridFillHorizontal = 16,
  kGridFillVertical = 32,
  kGridFill = kGridFillHorizontal | kGridFillVertical,
};

class Grid : public Fl_Group {
 public:
  /// Like any group, the new grid becomes the current group: widgets made
  /// next are its children until end() is called.
  Grid(int x, int y, int w, int h, const char* label = nullptr);

  /// Sets the table to `rows` x `cols` cells and forgets all placements.
  void layout(int rows, int cols);
  void margin(int left, int top, int right, int bottom);
  void gap(int row_gap, int col_gap);
  /// The column (row) is never narrower (lower) than this.
  void col_width(int col, int min_width);
  void row_height(int row, int min_height);

  /// Places `child`, which must already be a child of this grid, in the
  /// cells from (`row`, `col`) spanning `row_span` x `col_span`. Errors when
  /// the cells lie outside the table or are already taken. Not centred or
  /// filled, the widget keeps the size it has now.
  arcela_core::Status widget(Fl_Widget* child, int row, int col, int row_span = 1, int col_span = 1,
                             unsigned align = kGridFill);

  /// Moves every placed child into its cells for the grid's rectangle.
  /// Space beyond the minimum sizes and gaps is shared equally among the
  /// columns (rows); a grid too small for the minimum sizes overflows.
  void layout_children();
  void resize(int x, int y, int w, int h) override;

  /// Makes `fn` the callback of `child`; the grid keeps the function, so it
  /// lives exactly as long as the page it belongs to.
  void on_callback(Fl_Widget* child, std::function<void()> fn);

 private:
  struct Placement {
    Fl_Widget* widget;
    int row, col, row_span, col_span;
    unsigned align;
    int w, h;  // the widget's own size when placed
  };

  /// Sizes of the tracks (columns or rows) along one axis of `length`.
  static std::vector<int> track_sizes(const std::vector<int>& minimum, int length, int gap);
  std::vector<int> minimum_widths() const;
  std::vector<int> minimum_heights() const;

  int rows_ = 0, cols_ = 0;
  int margin_left_ = 0, margin_top_ = 0, margin_right_ = 0, margin_bottom_ = 0;
  int row_gap_ = 0, col_gap_ = 0;
  std::vector<int> col_min_, row_min_;
  std::vector<Placement> placements_;
  std::vector<std::unique_ptr<std::function<void()>>> callbacks_;
};

}  // namespace arcela::window
