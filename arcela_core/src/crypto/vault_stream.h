// The depot object sealed from the archive while the archive is written: the
// archive is never read back. The archive's writer may call it from a thread
// of its own, so that the sealing and the object's checksum run beside the
// packing (deposit/pack's `threads`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "crypto/vault.h"
#include "base/error.h"
#include "stream/archive_stream.h"
#include "stream/output_file.h"

namespace arcela_core::crypto::vault {

class VaultStream : public stream::ArchiveStream {
 public:
  /// A stream into the depot object `object`, which the caller created and
  /// commits once `finish` succeeded, or drops. `begin` first calls
  /// `on_begin` with the archive's size (make prints its line there); from
  /// then on "{k} of {T}MB" + CR is printed as chunk k is begun, as
  /// `encrypt` does, while the archive is still being written. With
  /// `threads` of 2 or more the object's checksum is taken on a thread of
  /// its own.
  explicit VaultStream(stream::OutputFile& object, std::function<void(std::uint64_t size)> on_begin = {},
                       unsigned threads = 1);
  ~VaultStream() override;
  VaultStream(const VaultStream&) = delete;
  VaultStream& operator=(const VaultStream&) = delete;

  void begin(std::uint64_t size) override;
  void write(std::span<const std::uint8_t> bytes) override;

  /// The archive's size as `begin` was told.
  std::uint64_t size() const;

  /// Once the archive is complete: seals the last chunk. Returns the
  /// session key and the object's checksum, or the first error met writing
  /// the object (it names the object).
  Result<Sealed> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::crypto::vault
