// A depot object decrypted as a stream (crypto/vault_format.md): the
// plaintext comes out chunk by chunk, each chunk only after its tag was
// checked, so a reader can look at an archive without it touching the disk.
// Memory stays at one sealed chunk whatever the object's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/vault.h"
#include "base/error.h"
#include "stream/file.h"

namespace arcela_core::crypto::vault {

/// Reads the sealed object from `sealed` and yields its plaintext. Unlike
/// the file decryption it holds the object to its header: it must end right
/// after the chunk that reaches the header's size.
class Decryptor : public Reader {
 public:
  /// `key` is copied and wiped when the decryptor goes.
  Decryptor(Reader& sealed, std::span<const std::uint8_t> key);
  ~Decryptor() override;
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;

  /// Plaintext bytes; 0 once the header's size was produced and the object
  /// ended there. Errors (the first one is returned again on every later
  /// call): "Decryption error: the object ends inside its header",
  /// "Decryption error (chunk k): " + "the object ends before this chunk",
  /// "the object ends inside this chunk (n of m bytes)", the vault's key
  /// length and "Cipher bytes fail verification." texts; "Decryption error:
  /// the object goes on after its last chunk (chunk k)"; read errors as is.
  Result<std::size_t> read(std::span<std::uint8_t> out) override;

  /// Reads the header (a read does it too); returns the plaintext size.
  Result<std::uint64_t> start();
  /// The error reading ended with, if any.
  const std::optional<Error>& error() const { return error_; }

  /// The plaintext size the header gives (0 before the first read).
  std::uint64_t size() const { return size_; }
  /// The plaintext bytes handed out so far.
  std::uint64_t produced() const { return handed_; }

 private:
  Status read_header();
  Status open_next();
  Status check_end();

  Reader& sealed_;
  std::array<std::uint8_t, kKeySize> key_{};
  std::size_t key_size_;
  std::array<std::uint8_t, 24> nonce_{};
  std::vector<std::uint8_t> chunk_;  // one sealed chunk, opened in place
  std::size_t begin_ = 0, end_ = 0;  // plaintext of the open chunk not yet handed out
  std::uint64_t size_ = 0;
  std::uint64_t opened_ = 0;  // plaintext bytes of all chunks opened
  std::uint64_t handed_ = 0;
  std::uint64_t chunks_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::optional<Error> error_;
};

}  // namespace arcela_core::crypto::vault
