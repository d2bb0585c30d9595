// Seams for the tests that drive the real window under a virtual X server.
// A person never sets the two variables, and without them nothing changes:
//
// - ARCELA_TEST_PROBE (any non-empty value): the program prints, to
//   standard output, one line "probe " + a JSON object for every message
//   dialog, chooser request and line on top of a verification's report, and the whole widget tree of every shown
//   window (labels, field texts, places, focus) when F12 is pressed.
// - ARCELA_TEST_CHOOSER=FILE: file choosers do not open; each one reads
//   its answer from the first line of FILE instead: a path, "CANCEL" for a
//   cancelled choice, or "ERROR " and the message of a failed chooser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace arcela::window::probe {

bool enabled();

/// Prints {"event": event, "text": text} when the probe is on.
void note(std::string_view event, std::string_view text);

/// Lets F12 print the widget tree when the probe is on.
void install();

/// The widget tree of every shown window as one JSON text.
std::string describe_windows();

/// What a chooser's show() gives: status 0 with the chosen path, 1 for a
/// cancelled choice, -1 with the chooser's error message.
struct ChooserAnswer {
  int status = 1;
  std::string text;
};

/// The test's answer to a chooser of `kind` with `filter` (the filter it
/// would be given, empty for none: the probe's note tells it), when
/// ARCELA_TEST_CHOOSER is set; nothing otherwise.
std::optional<ChooserAnswer> chooser_answer(int kind, std::string_view filter);

}  // namespace arcela::window::probe
