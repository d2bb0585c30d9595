#include "crypto/vault.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "crypto/checksum.h"
#include "system/file.h"
#include "crypto/decryptor.h"
#include "crypto/vault_chunk.h"
#include "stream/file.h"
#include "stream/file_look.h"
#include "stream/output_file.h"
#include "stream/ring_digest.h"
#include "base/progress.h"
#include "base/secret.h"

namespace arcela_core::crypto::vault {

namespace {

// libsodium reads and writes these sizes through bare pointers, so a changed constant must stop
// the build.
static_assert(kNonceSize == 24 && kTagSize == 16 && crypto_secretbox_KEYBYTES == kKeySize);

Status init_sodium() {
  // The static runs sodium_init once, even with several threads, and keeps its result. A return of
  // 1 means it was already initialised, so only negative values are failures.
  static const int status = sodium_init();
  if (status < 0) return fail("libsodium could not be initialised");
  return {};
}

/// Writes progress to the lines' stream and flushes it, so the line moves.
Status print_progress(std::string_view text) { return progress::write(progress::lines(), text); }

/// Seals `plain` into `sealed[16..]` (it may be those very bytes) and puts
/// the tag in `sealed[0..16)`.
Status seal_chunk(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<std::uint8_t> sealed, std::span<const std::uint8_t> plain) {
  // The length comes from `sealed`, not from `plain`: the caller must make `sealed` exactly 16
  // bytes longer than the plaintext.
  std::size_t length = sealed.size() - kTagSize;
  if (length == 0) return fail("Message array m is empty");
  if (nonce.size() != kNonceSize)
    return fail(fmt::format("Nonce array n should have 24 elements (bytes) in it, but it is {} elements long.",
                            nonce.size()));
  if (key.size() != kKeySize) return fail(key_length_reason(key.size()));
  crypto_secretbox_detached(sealed.data() + kTagSize, sealed.data(), plain.data(), length, nonce.data(), key.data());
  return {};
}

}  // namespace

struct Sealer::State {
  std::uint64_t size = 0;
  Progress progress = Progress::quiet;
  // Not owned: the file must outlive the sealer.
  stream::OutputFile* out = nullptr;
  Bytes key = Bytes(kKeySize);
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::unique_ptr<stream::Digest> checksum;  // the object's MD5
  // The same, when it is taken on a thread of its own: each chunk is
  // sealed straight into its ring.
  stream::RingDigest* ring = nullptr;
  // One buffer: plaintext given in pieces is gathered behind the tag's place
  // and sealed in place, so none stays behind here once a chunk is sealed;
  // a whole chunk given at once is sealed from where it is.
  SecretBytes chunk = SecretBytes(kSealedChunkSize);
  // Plaintext bytes waiting behind the tag's place; below kChunkSize between successful calls,
  // because `take` seals a full buffer at once.
  std::size_t filled = 0;
  std::uint64_t chunks = 0;
  std::uint64_t given = 0;
};

Sealer::Sealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because the header only declares it.
Sealer::Sealer(Sealer&&) noexcept = default;
Sealer& Sealer::operator=(Sealer&&) noexcept = default;
Sealer::~Sealer() = default;

Result<Sealer> Sealer::start(stream::OutputFile& out, std::uint64_t size, Progress progress, unsigned threads) {
  TRY(init_sodium());
  keep_out_of_core_dumps();
  auto md5 = TRY(checksum::Md5::create());
  auto state = std::make_unique<State>();
  state->checksum = std::make_unique<checksum::Md5>(std::move(md5));
  if (threads > 1) {
    // A block holds the header and a sealed chunk, so each chunk fits whole.
    auto ring = std::make_unique<stream::RingDigest>(std::move(state->checksum), threads, kHeaderSize + kSealedChunkSize);
    // `checksum` owns the ring and this pointer only borrows it. It stays valid through the move
    // below, which hands over ownership without moving the object.
    state->ring = ring.get();
    state->checksum = std::move(ring);
  }
  state->size = size;
  state->progress = progress;
  state->out = &out;
  randombytes_buf(state->key.data(), state->key.size());
  randombytes_buf(state->nonce.data(), state->nonce.size());

  std::array<std::uint8_t, kHeaderSize> header;
  // The size is stored with its lowest byte first: 1048577 (0x100001) becomes 01 00 10 and five
  // zero bytes. The nonce fills the other 24 bytes of the header.
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(size >> (8 * i));
  std::copy(state->nonce.begin(), state->nonce.end(), header.begin() + 8);
  TRY(out.write(header));
  // The checksum covers the whole object, so the header goes in before the first chunk.
  TRY(state->checksum->update(header));
  return Sealer(std::move(state));
}

std::span<std::uint8_t> Sealer::space() {
  return {state_->chunk.data() + kTagSize + state_->filled, kChunkSize - state_->filled};
}

// `n` counts bytes already placed at the start of `space()` and must not exceed its size.
Status Sealer::take(std::size_t n) {
  state_->filled += n;
  state_->given += n;
  if (state_->filled == kChunkSize) return seal_filled();
  return {};
}

Status Sealer::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A whole chunk is sealed straight from the caller's bytes.
    if (state_->filled == 0 && bytes.size() >= kChunkSize) {
      // This path goes round `take`, so it counts the bytes itself. With an empty buffer, 2.5 MiB
      // is sealed as two direct chunks and the last 524288 bytes are copied into the buffer.
      state_->given += kChunkSize;
      TRY(seal(bytes.first(kChunkSize)));
      bytes = bytes.subspan(kChunkSize);
      continue;
    }
    auto room = space();
    std::size_t n = std::min(room.size(), bytes.size());
    std::copy_n(bytes.data(), n, room.data());
    TRY(take(n));
    bytes = bytes.subspan(n);
  }
  return {};
}

Status Sealer::seal_filled() { return seal({state_->chunk.data() + kTagSize, state_->filled}); }

Status Sealer::seal(std::span<const std::uint8_t> plain) {
  State& s = *state_;
  std::uint64_t k = ++s.chunks;
  if (s.progress == Progress::print) TRY(print_progress(s.size, k - 1, k));
  // Gathered plaintext already lies 16 bytes into this buffer, so it is sealed in place. A last
  // chunk of 5 bytes takes 21.
  std::span<std::uint8_t> sealed(s.chunk.data(), kTagSize + plain.size());
  if (s.ring) {
    std::span<std::uint8_t> room = TRY(s.ring->room(sealed.size()));
    sealed = room;
  }
  if (auto sealed_ok = seal_chunk(s.key, s.nonce, sealed, plain); !sealed_ok)
    return fail(fmt::format("Encryption error (chunk {}): {}", k, sealed_ok.error().message()));
  TRY(s.out->write(sealed));
  // With a ring the sealed bytes already lie in its memory, so they are not passed on a second
  // time.
  if (!s.ring) TRY(s.checksum->update(sealed));
  // Two chunks under one key must not share a nonce, or their key streams would be equal. The last
  // byte counts first: an ending of 00 FF becomes 01 00.
  increment_nonce(s.nonce);
  s.filled = 0;
  return {};
}

Result<Sealed> Sealer::finish() {
  // Nothing waits after an exact multiple of the chunk size, so no empty chunk is added: 2 MiB
  // gives two chunks, an empty plaintext just the header.
  if (state_->filled > 0) TRY(seal_filled());
  auto checksum = TRY(state_->checksum->finish());
  return Sealed{std::move(state_->key), std::move(checksum)};
}

std::uint64_t Sealer::chunks() const { return state_->chunks; }
std::uint64_t Sealer::given() const { return state_->given; }

Status print_progress(std::uint64_t size, std::uint64_t from, std::uint64_t to) {
  // For exactly 3 MiB the total is 4 while only three chunks exist, so the counter ends at "3 of
  // 4MB".
  const std::uint64_t total = display_total(size);
  for (std::uint64_t k = from + 1; k <= to; ++k) TRY(print_progress(fmt::format("{} of {}MB\r", k, total)));
  return {};
}

Result<Sealed> encrypt_with_checksum(const std::filesystem::path& input, const std::filesystem::path& output) {
  auto reader = TRY(stream::FileReader::open(input));
  auto out = TRY(stream::OutputFile::create(output));
  // Asks the open descriptor, not the path, so the size belongs to the file being read even if the
  // name is replaced meanwhile.
  stream::FileLook info = stream::look_at_open(reader.fd());
  if (!info.ok()) return fail(Error::from_errno(info.error));
  auto sealer = TRY(Sealer::start(out, info.size, Sealer::Progress::print));
  for (;;) {
    std::size_t n = TRY(stream::read_full(reader, sealer.space()));
    // `space` is not empty here, because a full buffer was sealed by `take`; zero bytes therefore
    // means the end of the input.
    if (n == 0) break;
    TRY(sealer.take(n));
  }
  auto sealed = TRY(sealer.finish());
  TRY(out.commit());
  return sealed;
}

Result<Bytes> encrypt(const std::filesystem::path& input, const std::filesystem::path& output) {
  auto sealed = TRY(encrypt_with_checksum(input, output));
  // The key is a member, so without the move it would be copied.
  return std::move(sealed.key);
}

namespace {

// The plaintext replaces what held the output's name only once every chunk
// opened.
Result<std::uint64_t> decrypt_from(std::span<const std::uint8_t> key, stream::Reader& input,
                                   const std::filesystem::path& output, Rest rest, unsigned threads,
                                   const std::function<Status()>& before_commit) {
  auto out = TRY(stream::OutputFile::create(output));
  Decryptor plain(input, key, Decryptor::Rules::file, rest, threads);
  std::uint64_t size = TRY(plain.start());
  for (;;) {
    auto chunk = TRY(plain.next_chunk());
    if (chunk.empty()) break;
    TRY(out.write(chunk));
  }
  if (before_commit) TRY(before_commit());
  TRY(out.commit());
  return size;
}

}  // namespace

Result<std::uint64_t> decrypt(std::span<const std::uint8_t> key, const std::filesystem::path& input,
                              const std::filesystem::path& output, unsigned threads) {
  TRY(init_sodium());
  auto file = TRY(stream::FileReader::open(input));
  return decrypt_from(key, file, output, Rest::ignore, threads, {});
}

Result<std::uint64_t> decrypt(std::span<const std::uint8_t> key, stream::Reader& input,
                              const std::filesystem::path& output, Rest rest, unsigned threads,
                              const std::function<Status()>& before_commit) {
  TRY(init_sodium());
  return decrypt_from(key, input, output, rest, threads, before_commit);
}

}  // namespace arcela_core::crypto::vault
