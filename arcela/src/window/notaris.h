// window::notaris: the tab where a notary turns the object key of a deposit
// into its one-time session key, ready to copy.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace arcela::window::notaris {

/// Builds the page "Notaris" in the current tab container; a placement
/// error otherwise.
arcela_core::Status draw();

/// Unwraps `object_key` (hexadecimal, either case) with the private key in
/// the file `key_file`, white space around both texts ignored; returns the
/// session key as lower-case hexadecimal. Errors: those of `arcela key`
/// (cmd/key.h) without its "(argument KEY_FILE)": the key reader's, "Odd
/// number of digits", "Invalid character 'c' at position n" (the byte and
/// its byte position), a key too weak, or "De object-sleutel is niet te
/// openen met sleutelbestand '...': ..." for a key that does not open it.
arcela_core::Result<std::string> decrypt(std::string_view key_file, std::string_view object_key);

/// `text` without the characters of Unicode's White_Space property at
/// either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace arcela::window::notaris
