#include "window/notaris.h"

#include <cstdlib>
#include <functional>

#include <FL/Fl.H>

#include <FL/Fl_Input.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "window/find_widget_test.h"
#include "crypto/key.h"
#include "base/hex.h"
#include "keys.h"
#include "program.h"
#include "testing.h"

namespace arcela::window::notaris {
namespace {

using testing_support::TempDir;

const std::string kSessionKey = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The object key as the make command gives it: the session key wrapped
// with the notary's public key, here by the openssl tool.
std::string wrapped_session_key(const TempDir& dir) {
  auto bytes = arcela_core::hex_decode(kSessionKey).value();
  testing_support::write_file(dir / "session", std::string(bytes.begin(), bytes.end()));
  auto r = testing_support::run_program(
      "openssl", {"pkeyutl", "-encrypt", "-pubin", "-inkey", testing_support::test_keys(1).public_key.string(),
                  "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt",
                  "rsa_mgf1_md:sha256", "-in", (dir / "session").string(), "-out", (dir / "wrapped").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string wrapped = testing_support::read_file(dir / "wrapped");
  return arcela_core::hex_encode({reinterpret_cast<const std::uint8_t*>(wrapped.data()), wrapped.size()});
}

TEST(Notaris, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string text, trimmed;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {" \t\r\n", ""},
           {"  ab cd\n", "ab cd"},
           {"\xC2\xA0" "ab" "\xE3\x80\x80", "ab"},               // no-break space, ideographic space
           {"\xE2\x80\xA8\xC2\x85" "ab" "\x0B\x0C", "ab"},       // line separator, next line, VT, FF
           {"\xE2\x80\x8B" "ab", "\xE2\x80\x8B" "ab"},           // zero width space is not white space
           {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},
           // Bytes that are not UTF-8 are no white space, nor are the bytes
           // of a space that is cut.
           {"\x85 ab \xA0", "\x85 ab \xA0"},
           {" ab\xE2\x80", "ab\xE2\x80"},
           {"\x80\x80\x80\x80\xC2\x85", "\x80\x80\x80\x80"},
       })
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Notaris, DecryptUnwrapsTheObjectKey) {
  TempDir dir;
  std::string object_key = wrapped_session_key(dir);
  std::string key_file = testing_support::test_keys(1).private_key.string();
  EXPECT_EQ(decrypt(key_file, object_key).value(), kSessionKey);

  std::string upper = object_key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(decrypt("  " + key_file + "\n", "\xC2\xA0 " + upper + " \r\n").value(), kSessionKey);
}

TEST(Notaris, DecryptErrors) {
  TempDir dir;
  std::string key_file = testing_support::test_keys(1).private_key.string();
  struct Case {
    std::string object_key, message;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", "Odd number of digits"},
           {"g0", "Invalid character 'g' at position 0"},
           {"0g", "Invalid character 'g' at position 1"},
           // Positions count bytes, and the byte shows as the character of that number.
           {"é", "Invalid character 'Ã' at position 0"},
           {"00é", "Invalid character 'Ã' at position 2"},
           {"0é", "Odd number of digits"},
       })
    EXPECT_EQ(decrypt(key_file, c.object_key).error().message(), c.message) << c.object_key;

  // The key reader's errors, naming the file.
  EXPECT_EQ(decrypt("", "00").error(), arcela_core::crypto::key::read_private_key("").error());
  EXPECT_EQ(decrypt((dir / "missing.key").string(), "00").error().message(),
            "Sleutelbestand '" + (dir / "missing.key").string() + "': No such file or directory (os error 2)");
  // A key that does not open it: `arcela key`'s text, not OpenSSL's.
  std::string object_key = wrapped_session_key(dir);
  std::string stranger = testing_support::test_keys(2).private_key.string();
  auto refused = decrypt(stranger, object_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "De object-sleutel is niet te openen met sleutelbestand '" + stranger +
                                           "': die is niet met de public key daarvan versleuteld, of is beschadigd");
  auto cli = testing_support::run_arcela({"key", object_key, stranger});
  EXPECT_TRUE(cli.err.starts_with("Error: " + refused.error().message() + "\n")) << cli.err;
}

// The page unwraps on a thread of its own and shows the result through the
// event loop, which the test turns until the result is there.
TEST(Notaris, PageShowsTheSessionKeyOrTheErrorBelowTheField) {
  TempDir dir;
  Fl::lock();
  Fl_Window window(700, 225);
  auto* tabs = new Fl_Tabs(0, 0, 700, 225);
  ASSERT_TRUE(draw());
  tabs->end();
  window.end();
  tabs->child(0)->resize(0, 30, 700, 195);
  EXPECT_STREQ(tabs->child(0)->label(), "Notaris\t\t");
  auto field = [&](const char* label) { return static_cast<Fl_Input*>(probe::find_widget(&window, label)); };
  Fl_Input* object_key = field("Object-sleutel:");
  ASSERT_NE(object_key, nullptr);
  EXPECT_EQ(object_key->when(), FL_WHEN_CHANGED);
  Fl_Widget* copy = probe::find_widget(&window, "Kopieer");
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->active());
  // The box below the object-key field that says why there is no key.
  Fl_Widget* problem = nullptr;
  auto* page = object_key->parent();
  for (int i = 0; i < page->children(); ++i)
    if (page->child(i)->y() > object_key->y() && (!problem || page->child(i)->y() < problem->y())) problem = page->child(i);
  ASSERT_NE(problem, nullptr);
  auto problem_text = [&] { return std::string(problem->label() ? problem->label() : ""); };
  auto change = [&](const std::string& text, const std::function<bool()>& shown) {
    object_key->value(text.c_str());
    object_key->do_callback();
    for (int i = 0; i < 2000 && !shown(); ++i) Fl::wait(0.01);
    return shown();
  };

  std::string no_key = "Ontsleutelen mislukt: " + arcela_core::crypto::key::read_private_key("").error().message();
  EXPECT_TRUE(change("abcd", [&] { return problem_text() == no_key; })) << problem_text();
  EXPECT_STREQ(field("Eenmalige sleutel:")->value(), "");

  field("Privé-sleutel:")->value(testing_support::test_keys(1).private_key.c_str());
  EXPECT_TRUE(change(wrapped_session_key(dir), [&] { return field("Eenmalige sleutel:")->value() == kSessionKey; }));
  EXPECT_EQ(problem_text(), "");
  EXPECT_TRUE(copy->active());

  // An error takes the key away, so that "Kopieer" has nothing to copy.
  EXPECT_TRUE(change("g0", [&] { return problem_text() == "Ontsleutelen mislukt: Invalid character 'g' at position 0"; }))
      << problem_text();
  EXPECT_STREQ(field("Eenmalige sleutel:")->value(), "");
  EXPECT_FALSE(copy->active());

  // An emptied field shows neither.
  EXPECT_TRUE(change(" \n", [&] { return problem_text().empty(); }));
  EXPECT_STREQ(field("Eenmalige sleutel:")->value(), "");
}

}  // namespace
}  // namespace arcela::window::notaris
