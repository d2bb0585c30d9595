// The mouse cursor a display shows, as a person sees it change: the X
// server numbers every cursor it holds, and XFixes reports each change of
// the shown one together with that number and, for a named cursor, its name.
// Windows that appear are reported in the same stream, so the order of the
// two is the order on the screen.
#pragma once

#include <string>
#include <vector>

#include "x11.h"

struct _XDisplay;

namespace testing_support {

struct ShownCursor {
  unsigned long serial = 0;
  std::string name;  // empty for a cursor without a name
  bool operator==(const ShownCursor&) const = default;
};

/// A change on the screen: the shown cursor became `cursor`, or, when
/// `window` is set, that window appeared.
struct CursorChange {
  ShownCursor cursor;
  unsigned long window = 0;
};

class CursorWatch {
 public:
  explicit CursorWatch(const VirtualDisplay& display);
  ~CursorWatch();
  CursorWatch(const CursorWatch&) = delete;
  CursorWatch& operator=(const CursorWatch&) = delete;

  /// The cursor shown now.
  ShownCursor shown();
  /// The changes since the last call (or since the watch began), in
  /// order, waiting up to `timeout_ms` for the first one.
  std::vector<CursorChange> changes(int timeout_ms = 0);

 private:
  std::string name_of(unsigned long atom);

  _XDisplay* display_ = nullptr;
  int event_base_ = 0;
};

}  // namespace testing_support
