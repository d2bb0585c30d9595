// The announcement ("aanmeldbericht"): the record that ties a depot object,
// its file list and its wrapped session key together. Its file form and its
// compact form are written down in announcement_format.md beside this file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "base/error.h"
#include "base/hex.h"
#include "stream/output_file.h"
#include "base/secret.h"

namespace arcela::announcement {

using arcela_core::Bytes;
using arcela_core::Result;
using arcela_core::Status;

struct Announcement {
  std::string BASE_NAME;
  std::string CERTIFICAAT;
  std::string CHECKSUM;
  std::string DEPOT;
  std::uint64_t FILE_COUNT = 0;
  std::string FINGERPRINT;
  std::string KEY;
  std::vector<std::string> SUSPECTS;
  std::string TIME;
  std::string VERSION;
  std::string PLATFORM;

  bool operator==(const Announcement&) const = default;

  /// A new record: the three texts given, PLATFORM of the build target, the rest empty.
  static Announcement new_(std::string base_name, std::string time, std::string version);
  /// "Unknown": PLATFORM of a file that lacks it.
  static std::string default_platform();

  /// Reads the file at `path`; prints "Reading announcement from <canonical
  /// path>". A file of more than 1 MiB is refused when its next byte is read:
  /// "Aanmeldbericht '<path>': groter dan 1 MiB, te groot voor een
  /// aanmeldbericht".
  static Result<Announcement> read(const std::filesystem::path& path);
  /// Writes the file form (two-space indent, LF, no final line feed); it
  /// replaces what held `path` once it is complete.
  Status write(const std::filesystem::path& path) const;
  /// The same into `out`, which the caller commits or drops.
  Status write(arcela_core::stream::OutputFile& out) const;
  /// The compact one-line JSON text that is signed and sent.
  std::string compact() const;

  /// Sets KEY to the lower-case hexadecimal form of `bytes`.
  void encode_key(std::span<const std::uint8_t> bytes);
  /// The bytes KEY denotes ("Odd number of digits", "Invalid character ...").
  Result<Bytes> decode_key() const;
  /// Wraps `session_key` with the notary's public key into KEY; returns the ciphertext.
  Result<Bytes> encrypt_and_set_key(EVP_PKEY* public_key, std::span<const std::uint8_t> session_key);
  /// Unwraps KEY with the notary's private key: the session key. When the
  /// key does not open KEY the error names `key_file` (and CERTIFICAAT,
  /// when set), with OpenSSL's text as its cause.
  Result<arcela_core::SecretBytes> decrypt_key(EVP_PKEY* private_key, const std::string& key_file = "") const;

  /// BASE_NAME + "." + extension, as text and as a relative path.
  std::string get_file_name(const std::string& extension) const;
  std::filesystem::path get_file(const std::string& extension) const;
};

/// Not empty, ".", "..", and without "/", "\" or NUL (on Windows also
/// without ":"): a name that stays in the folder it is joined to.
bool is_plain_file_name(std::string_view name);

/// The announcement comes from another party and its names become file
/// names: `value` of `field` ("BASE_NAME", "CERTIFICAAT") is refused unless
/// it is a plain file name.
Status check_file_name(const char* field, const std::string& value);

/// Where a notary's key file name came from, for its errors: " (argument
/// KEY_FILE)" when one was given, else " (standaardnaam bij CERTIFICAAT
/// '<CERTIFICAAT>')".
std::string key_origin(const std::optional<std::string>& key_file, const Announcement& announcement);

}  // namespace arcela::announcement
