/*
 * Places the children of an FLTK group in a table of cells. The table, its minimum sizes and the
 * placements are recorded first; layout_children() then works out column widths and row heights,
 * turns them into window positions and resizes each placed widget. A resize of the grid repeats
 * that work for the new rectangle. The setters only store values, so a change shows after the next
 * layout.
 */
#include "window/grid.h"

#include <algorithm>

#include <fmt/format.h>

namespace arcela::window {

Grid::Grid(int x, int y, int w, int h, const char* label) : Fl_Group(x, y, w, h, label) {}

// Has to come before col_width(), row_height() and widget(), which check against these counts. A
// later call drops minimums and placements but keeps margins, gaps, callbacks and the children
// themselves.
void Grid::layout(int rows, int cols) {
  rows_ = std::max(rows, 0);
  cols_ = std::max(cols, 0);
  col_min_.assign(cols_, 0);
  row_min_.assign(rows_, 0);
  placements_.clear();
}

void Grid::margin(int left, int top, int right, int bottom) {
  margin_left_ = left;
  margin_top_ = top;
  margin_right_ = right;
  margin_bottom_ = bottom;
}

void Grid::gap(int row_gap, int col_gap) {
  row_gap_ = row_gap;
  col_gap_ = col_gap;
}

void Grid::col_width(int col, int min_width) {
  if (col >= 0 && col < cols_) col_min_[col] = min_width;
}

void Grid::row_height(int row, int min_height) {
  if (row >= 0 && row < rows_) row_min_[row] = min_height;
}

arcela_core::Status Grid::widget(Fl_Widget* child, int row, int col, int row_span, int col_span,
                                 unsigned align) {
  // Fl_Group::find() returns children() for a widget that is not in the group.
  if (!child || find(child) == children())
    return arcela_core::fail("the widget to place is not a child of the grid");
  if (row < 0 || col < 0 || row_span < 1 || col_span < 1 || row + row_span > rows_ || col + col_span > cols_)
    return arcela_core::fail(fmt::format("grid cells ({}, {}) to ({}, {}) lie outside the {} x {} grid", row,
                                         col, row + row_span - 1, col + col_span - 1, rows_, cols_));
  for (const Placement& p : placements_) {
    if (p.widget == child) return arcela_core::fail("the widget is already placed in the grid");
    // Both ranges are half open, so neighbours do not meet: rows 0 to 1 and row 2 give 2 < 2,
    // which is false. Cells are shared only when rows and columns both meet.
    bool rows_meet = row < p.row + p.row_span && p.row < row + row_span;
    bool cols_meet = col < p.col + p.col_span && p.col < col + col_span;
    if (rows_meet && cols_meet)
      return arcela_core::fail(fmt::format("grid cell ({}, {}) is already taken", row, col));
  }
  // The size is taken now because a layout overwrites the widget's own; later layouts start from
  // this one again.
  placements_.push_back({child, row, col, row_span, col_span, align, child->w(), child->h()});
  return {};
}

std::vector<int> Grid::track_sizes(const std::vector<int>& minimum, int length, int gap) {
  std::vector<int> sizes = minimum;
  int n = static_cast<int>(sizes.size());
  if (n == 0) return sizes;
  int used = gap * (n - 1);
  for (int s : sizes) used += s;
  int extra = std::max(length - used, 0);
  // Track i gets its share up to i + 1 minus the share up to i, so the
  // shares add up to `extra` exactly.
  for (int i = 0; i < n; ++i) sizes[i] += extra * (i + 1) / n - extra * i / n;
  return sizes;
}

// A widget raises its column's minimum only when it lies in that one column and keeps its own
// width. A filling widget takes what the column gets, and a spanning one is not charged to a
// single column.
std::vector<int> Grid::minimum_widths() const {
  std::vector<int> widths = col_min_;
  for (const Placement& p : placements_)
    if (p.col_span == 1 && !(p.align & kGridFillHorizontal)) widths[p.col] = std::max(widths[p.col], p.w);
  return widths;
}

std::vector<int> Grid::minimum_heights() const {
  std::vector<int> heights = row_min_;
  for (const Placement& p : placements_)
    if (p.row_span == 1 && !(p.align & kGridFillVertical)) heights[p.row] = std::max(heights[p.row], p.h);
  return heights;
}

namespace {

// Start and length of a widget of `own` size in a cell span of `length`
// starting at `start`, for the two alignment bits of one axis.
std::pair<int, int> align_in(int start, int length, int own, bool fill, bool low, bool high) {
  // Fill wins over sides, and the low side over the high one. A widget of 20 centred in 95 pixels
  // from 10 starts at 10 + 75 / 2 = 47.
  if (fill) return {start, length};
  if (low) return {start, own};
  if (high) return {start + length - own, own};
  return {start + (length - own) / 2, own};
}

}  // namespace

void Grid::layout_children() {
  std::vector<int> widths = track_sizes(minimum_widths(), w() - margin_left_ - margin_right_, col_gap_);
  std::vector<int> heights = track_sizes(minimum_heights(), h() - margin_top_ - margin_bottom_, row_gap_);
  std::vector<int> col_x(cols_), row_y(rows_);
  // The step adds the width of the column just placed before c moves on.
  for (int c = 0, at = x() + margin_left_; c < cols_; at += widths[c] + col_gap_, ++c) col_x[c] = at;
  for (int r = 0, at = y() + margin_top_; r < rows_; at += heights[r] + row_gap_, ++r) row_y[r] = at;

  for (const Placement& p : placements_) {
    int last_col = p.col + p.col_span - 1;
    int last_row = p.row + p.row_span - 1;
    // Measured from the first column's left edge to the last one's right edge, so a span includes
    // the gaps inside it: 95 + 20 + 95 = 210.
    int span_w = col_x[last_col] + widths[last_col] - col_x[p.col];
    int span_h = row_y[last_row] + heights[last_row] - row_y[p.row];
    auto [wx, ww] = align_in(col_x[p.col], span_w, p.w, p.align & kGridFillHorizontal, p.align & kGridLeft,
                             p.align & kGridRight);
    auto [wy, wh] = align_in(row_y[p.row], span_h, p.h, p.align & kGridFillVertical, p.align & kGridTop,
                             p.align & kGridBottom);
    p.widget->resize(wx, wy, ww, wh);
  }
}

void Grid::resize(int x, int y, int w, int h) {
  // Not Fl_Group::resize: that would scale the children in proportion.
  Fl_Widget::resize(x, y, w, h);
  layout_children();
}

void Grid::on_callback(Fl_Widget* child, std::function<void()> fn) {
  // The widget holds a bare pointer to the function. Each function has its own allocation, so that
  // pointer stays valid when the vector grows.
  callbacks_.push_back(std::make_unique<std::function<void()>>(std::move(fn)));
  child->callback([](Fl_Widget*, void* data) { (*static_cast<std::function<void()>*>(data))(); },
                  callbacks_.back().get());
}

}  // namespace arcela::window
