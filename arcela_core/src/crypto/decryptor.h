// A depot object decrypted as a stream (crypto/vault_format.md): the
// plaintext comes out chunk by chunk, each chunk only after its tag was
// checked. The one decryptor: `vault::decrypt` writes what it yields to a
// file, verify reads the archive in it without it touching the disk.
// Memory stays at one sealed chunk (and, under the file rules, the read
// buffer) whatever the object's size; on several threads at a fixed number
// of chunks per thread: the object is read ahead on a thread of its own and
// its chunks opened side by side, and they come out in order, with the same
// lines and the same first error as on one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/secret.h"
#include "crypto/vault.h"
#include "stream/file.h"

namespace arcela_core::stream {
class BufferedReader;
}

namespace arcela_core::crypto::vault {


/// Reads the sealed object from `sealed` and yields its plaintext.
class Decryptor : public stream::Reader {
 public:
  /// How the object is held to its header.
  enum class Rules {
    /// The format's own reading, as `decrypt` does it: through a read
    /// buffer of a header and a chunk, a chunk is what at most ten reads
    /// fill ("*" on the lines' stream when one returns nothing), and
    /// decryption stops once the chunks reach the header's size. Prints
    /// "\r{k} of {T}MB  \b\b" before each chunk and "\n" at the end. Errors:
    /// the buffer's "unexpected end of file" in the header, "Decryption
    /// error: too many retries", "Decryption error (chunk k): " + the
    /// vault's reasons, and with Rest::refuse "Decryption error: the depot
    /// object goes on after its last chunk".
    file,
    /// Verify's: each chunk as long as the header's size says, and the
    /// object must end right after the last. Prints nothing. Errors:
    /// "Decryption error: the object ends inside its header", "Decryption
    /// error (chunk k): " + "the object ends before this chunk", "the object
    /// ends inside this chunk (n of m bytes)", the vault's key length and
    /// "Cipher bytes fail verification." texts; "Decryption error: the
    /// object goes on after its last chunk (chunk k)".
    strict,
  };

  /// `key` is copied and wiped when the decryptor goes. `rest` counts under
  /// the file rules only: the strict ones always refuse more bytes. With
  /// `threads` of 2 or more `sealed` is read on a thread of its own, from
  /// start() on, and the chunks are opened on `threads` - 1 more and on the
  /// caller's while it waits (at most 4 threads are used: more gave
  /// nothing); at most 2 x `threads` - 1 chunks are held.
  Decryptor(stream::Reader& sealed, std::span<const std::uint8_t> key, Rules rules = Rules::strict,
            Rest rest = Rest::ignore, unsigned threads = 1);
  ~Decryptor() override;
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;

  /// Plaintext bytes; 0 once the object ended. The first error is returned
  /// again on every later call; read errors come as is.
  Result<std::size_t> read(std::span<std::uint8_t> out) override;
  /// The plaintext of the next chunk, or of what read() left of the current
  /// one, where it lies (valid until the next call); empty once the object
  /// ended. Errors as read().
  Result<std::span<const std::uint8_t>> next_chunk();

  /// Reads the header (a read does it too); returns the plaintext size.
  Result<std::uint64_t> start();
  /// The error reading ended with, if any.
  const std::optional<Error>& error() const { return error_; }

  /// The plaintext size the header gives (0 before the first read).
  std::uint64_t size() const { return size_; }
  /// The plaintext bytes handed out so far.
  std::uint64_t produced() const { return handed_; }
  /// Whether memory ran out on a thread of the decryptor's (the error is
  /// then "out of memory").
  bool out_of_memory() const { return out_of_memory_; }

 private:
  struct Ahead;
  struct Filled {
    std::size_t size = 0;
    bool hit_end = false;  // a read gave nothing: "*" under the file rules
  };

  Status advance();
  Status advance_ahead();
  Status read_header();
  Status open_next();
  Result<Filled> fill(std::uint64_t k, std::span<std::uint8_t> buffer);
  Result<std::size_t> fill_strict(std::uint64_t k, std::span<std::uint8_t> sealed);
  Status check_rest();
  Status finish_object();
  void start_ahead();
  void read_ahead(Ahead& a);
  void stop_ahead();

  stream::Reader& sealed_;
  Rules rules_;
  Rest rest_;
  std::unique_ptr<stream::BufferedReader> buffered_;  // the file rules' read buffer
  SecretBytes key_;
  std::array<std::uint8_t, 24> nonce_{};
  SecretBytes chunk_;  // one sealed chunk, opened in place (on one thread)
  std::uint8_t* plain_ = nullptr;  // the open chunk
  std::size_t begin_ = 0, end_ = 0;  // plaintext of the open chunk not yet handed out
  unsigned threads_ = 1;
  std::unique_ptr<Ahead> ahead_;  // on several threads
  std::uint64_t size_ = 0;
  std::uint64_t opened_ = 0;  // plaintext bytes of all chunks opened
  std::uint64_t handed_ = 0;
  std::uint64_t chunks_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::optional<Error> error_;
  bool out_of_memory_ = false;
};

}  // namespace arcela_core::crypto::vault
