// The vault: depot objects, files sealed chunk by chunk with
// XSalsa20-Poly1305 under a one-time session key. The format is written down
// in vault_format.md beside this file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "stream/file.h"
#include "base/hex.h"
#include "stream/output_file.h"

namespace arcela_core::crypto::vault {

inline constexpr std::size_t kChunkSize = 1048576;
inline constexpr std::size_t kKeySize = 32;

/// A depot object as it was written.
struct Sealed {
  Bytes key;             ///< the session key, 32 bytes
  std::string checksum;  ///< MD5 checksum text of the whole object
};

/// Writes a depot object to an open file as the plaintext's bytes arrive,
/// chunk by chunk, and takes the object's checksum on the way, so the object
/// is never read back. The plaintext's size goes into the header, so it must
/// be known before the first byte.
class Sealer {
 public:
  enum class Progress { print, quiet };

  /// Draws the session key and the base nonce and writes the header to
  /// `out`, which the caller keeps, commits or drops. With Progress::print,
  /// "{k} of {T}MB" + CR is printed as each chunk is begun, as `encrypt` does.
  /// With `threads` of 2 or more the object's checksum is taken on a thread
  /// of its own, beside the sealing.
  static Result<Sealer> start(stream::OutputFile& out, std::uint64_t size, Progress progress, unsigned threads = 1);
  Sealer(Sealer&&) noexcept;
  Sealer& operator=(Sealer&&) noexcept;
  ~Sealer();

  /// Takes the next plaintext bytes; each full chunk is sealed and written.
  Status write(std::span<const std::uint8_t> bytes);
  /// Room for the next bytes of the current chunk, to read straight into,
  /// and `take` to count `n` of them as given (as `write` would).
  std::span<std::uint8_t> space();
  Status take(std::size_t n);
  /// Seals the last chunk and returns the key and the object's checksum.
  Result<Sealed> finish();

  /// Chunks begun so far, the failing one included: as many progress lines
  /// as Progress::print would have shown.
  std::uint64_t chunks() const;
  /// Plaintext bytes given so far.
  std::uint64_t given() const;

 private:
  struct State;
  explicit Sealer(std::unique_ptr<State> state);
  Status seal_filled();
  /// Seals `plain`, the chunk's gathered bytes or a whole chunk of the
  /// caller's, into the chunk buffer and writes it.
  Status seal(std::span<const std::uint8_t> plain);
  std::unique_ptr<State> state_;
};

/// Prints the progress lines of chunks `from` + 1 to `to` of a plaintext of
/// `size` bytes, as Sealer::Progress::print would have, flushing each.
Status print_progress(std::uint64_t size, std::uint64_t from, std::uint64_t to);

/// Encrypts the file `input` into the depot object `output`, which replaces
/// what held that name once it is complete, under a fresh session key, which
/// it returns (32 bytes). Prints "{k} of {T}MB" + CR per chunk. On an error
/// the name keeps what it held; a failed write names `output`.
Result<Bytes> encrypt(const std::filesystem::path& input, const std::filesystem::path& output);

/// `encrypt` that also returns the checksum of the depot object it wrote.
Result<Sealed> encrypt_with_checksum(const std::filesystem::path& input, const std::filesystem::path& output);

/// Decrypts the depot object `input` into `output` with `key`; returns the
/// plaintext size from the header. The plaintext replaces what held the
/// name only once every chunk opened: on an error (a wrong key, a damaged
/// chunk, a full disk) the name keeps what it held, and no plaintext is left
/// anywhere. While it is written no other user can read it. With `threads`
/// of 2 or more the chunks are opened on that many threads (Decryptor); the
/// output, the lines and the errors are the same.
Result<std::uint64_t> decrypt(std::span<const std::uint8_t> key, const std::filesystem::path& input,
                              const std::filesystem::path& output, unsigned threads = 1);

/// What decrypting from an open file makes of bytes after the chunk that
/// completes the size. The object ends there, so more bytes mean it is not
/// what was sealed with that size; `decrypt` by path reads no further.
enum class Rest { ignore, refuse };

/// Decrypts the depot object that `input` reads (an open file, from where it
/// stands) into `output` as `decrypt` does; with Rest::refuse, bytes after
/// the last chunk are an error. A caller that checked the object through the
/// same descriptor thus decrypts exactly what it checked. `before_commit`,
/// when given, is called once every chunk opened, before the plaintext
/// takes the output's name: its error leaves the name as it was, as a
/// failing chunk would (a checksum taken beside the decryption).
Result<std::uint64_t> decrypt(std::span<const std::uint8_t> key, stream::Reader& input,
                              const std::filesystem::path& output, Rest rest, unsigned threads = 1,
                              const std::function<Status()>& before_commit = {});

}  // namespace arcela_core::crypto::vault
