/*
 * Builds the tab where a notary unwraps an object key by hand: a private key file, the wrapped key
 * in hex, and the session key that comes out. draw() creates the widgets first and attaches the
 * callbacks only when all of them were added. Leaving the object key field triggers the
 * decryption, with whatever path the key file row holds at that moment; the outcome, key or error
 * text, lands in the third row.
 */
#include "cmd/gui/notaris.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>

#include "cmd/gui/components.h"
#include "crypto/encrypt.h"
#include "crypto/key.h"
#include "hex.h"
#include "text.h"

namespace arcela::cmd::gui::notaris {

namespace {

struct Page {
  components::OutputRow key_file{};  // "Privé-sleutel:", "Kies een bestand"
  Fl_Input* object_key = nullptr;
  components::OutputRow session_key{};  // "Eenmalige sleutel:", "Kopieer"
};

arcela_core::Status add_widgets(Grid& page, Page& p) {
  p.key_file = TRY(components::add_output_row(page, 0, "Privé-sleutel:", "Kies een bestand"));
  p.object_key = new Fl_Input(0, 0, 0, 0, "Object-sleutel:");
  // The callback runs when the edited field loses focus, not at each keystroke, so the key file is
  // not read for half-typed input.
  p.object_key->when(FL_WHEN_RELEASE);
  TRY(page.widget(p.object_key, 1, 1));
  p.session_key = TRY(components::add_output_row(page, 2, "Eenmalige sleutel:", "Kopieer"));
  return {};
}

void choose_key_file(const Page& p) {
  auto chosen = components::select_key_file();
  if (!chosen) {
    components::show_message("Fout bij het kiezen van bestand: " + chosen.error().message());
    return;
  }
  p.key_file.field->value(chosen->c_str());
}

void show_session_key(const Page& p) {
  auto session_key = [&] {
    // Lives only inside the lambda, so the wait cursor spans the decryption and is gone before the
    // result is shown.
    components::WaitCursor busy(*p.object_key);
    return decrypt(p.key_file.field->value(), p.object_key->value());
  }();
  std::string text = session_key ? *session_key : "Ontsleutelen mislukt: " + session_key.error().message();
  p.session_key.field->value(text.c_str());
}

void copy_session_key(const Page& p) {
  const char* text = p.session_key.field->value();
  // The last argument, 1, selects the clipboard; 0 would fill the selection buffer.
  Fl::copy(text, static_cast<int>(std::char_traits<char>::length(text)), 1);
}

}  // namespace

arcela_core::Status draw() {
  Grid* page = components::create_tab("Notaris\t\t");
  Page p;
  arcela_core::Status built = add_widgets(*page, p);
  // Closes the group before the error check, so that a failed build does not leave it open for
  // widgets created later.
  page->end();
  if (!built) return built;
  // Each callback holds its own copy of p, which is local to draw(); the widget pointers in it
  // stay usable as long as the page keeps its children.
  page->on_callback(p.key_file.button, [p] { choose_key_file(p); });
  page->on_callback(p.object_key, [p] { show_session_key(p); });
  page->on_callback(p.session_key.button, [p] { copy_session_key(p); });
  return {};
}

std::string_view trim_white_space(std::string_view text) {
  for (;;) {
    auto c = arcela_core::next_code_point(text);
    if (!c || !arcela_core::is_white_space(c->value)) break;
    text.remove_prefix(c->length);
  }
  for (;;) {
    // The last character starts at the last byte that is no continuation byte.
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) break;
    auto c = arcela_core::next_code_point(text.substr(start - 1));
    // The decoded character must end exactly at the end of the text. For "k" plus U+00A0 (6B C2
    // A0), start moves from 3 to 2, decoding at byte 1 gives length 2, and 1 + 2 = 3, so both
    // bytes go.
    if (!c || start - 1 + c->length != text.size() || !arcela_core::is_white_space(c->value)) break;
    text.remove_suffix(c->length);
  }
  return text;
}

arcela_core::Result<std::string> decrypt(std::string_view key_file, std::string_view object_key) {
  auto key = TRY(arcela_core::crypto::key::read_private_key(std::string(trim_white_space(key_file))));
  auto wrapped = TRY(arcela_core::hex_decode(trim_white_space(object_key)));
  auto session_key = TRY(arcela_core::crypto::encrypt::decrypt_data(key.get(), wrapped));
  return arcela_core::hex_encode(session_key);
}

}  // namespace arcela::cmd::gui::notaris
