/*
 * Passes an archive's bytes to a Sealer while the archive is being written. The calls must run
 * `begin`, `write`, `finish`; the first two return nothing, so the first error is stored and
 * `finish` reports it. The archive can thus be completed even when the object cannot.
 */
#include "crypto/vault_stream.h"

#include <optional>

namespace arcela_core::crypto::vault {

struct VaultStream::State {
  stream::OutputFile* object = nullptr;
  std::function<void(std::uint64_t)> on_begin;
  unsigned threads = 1;
  std::uint64_t size = 0;
  // Empty until `begin` has written the header successfully.
  std::optional<Sealer> sealer;
  std::optional<Error> error;  // the first, kept until finish
};

VaultStream::VaultStream(stream::OutputFile& object, std::function<void(std::uint64_t)> on_begin, unsigned threads)
    : state_(std::make_unique<State>()) {
  state_->object = &object;
  state_->on_begin = std::move(on_begin);
  state_->threads = threads;
}

VaultStream::~VaultStream() = default;

void VaultStream::begin(std::uint64_t size) {
  State& s = *state_;
  s.size = size;
  if (s.on_begin) s.on_begin(size);
  auto sealer = Sealer::start(*s.object, size, Sealer::Progress::print, s.threads);
  if (!sealer) {
    s.error = std::move(sealer.error());
    return;
  }
  s.sealer.emplace(std::move(*sealer));
}

void VaultStream::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  // After an error further bytes are dropped, so the first error is kept.
  if (s.error || !s.sealer) return;
  if (auto written = s.sealer->write(bytes); !written) s.error = std::move(written.error());
}

std::uint64_t VaultStream::size() const { return state_->size; }

Result<Sealed> VaultStream::finish() {
  State& s = *state_;
  std::optional<Sealed> sealed;
  if (!s.error && !s.sealer) s.error = Error("The archive was never begun");
  // The header already holds the announced size, so a different count is refused before the last
  // chunk is sealed: 10 bytes after begin(100) is an error.
  if (!s.error && s.sealer->given() != s.size)
    s.error = Error("The archive came out " + std::to_string(s.sealer->given()) + " bytes long instead of " +
                    std::to_string(s.size));
  if (!s.error) {
    if (auto done = s.sealer->finish()) sealed = std::move(*done);
    else s.error = std::move(done.error());
  }
  if (s.error) return fail(std::move(*s.error));
  return std::move(*sealed);
}

}  // namespace arcela_core::crypto::vault
