#include "crypto/decryptor.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/progress.h"
#include "crypto/chunk_reader.h"
#include "crypto/vault_chunk.h"

namespace arcela_core::crypto::vault {

namespace {

static_assert(crypto_secretbox_NONCEBYTES == kNonceSize && crypto_secretbox_MACBYTES == kTagSize &&
              crypto_secretbox_KEYBYTES == kKeySize);

// Decryption under the file rules reads through a buffer that holds the
// header plus one full sealed chunk; its refills decide where the "*" of
// the last chunk shows.
constexpr std::size_t kReadBufferSize = kHeaderSize + kSealedChunkSize;

std::string chunk_error(std::uint64_t k, std::string_view reason) {
  return fmt::format("Decryption error (chunk {}): {}", k, reason);
}

/// Opens `sealed` in place; the plaintext is `sealed[16..]`. Nothing is
/// released unless the tag matches.
Status open_chunk(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<std::uint8_t> sealed) {
  if (sealed.size() <= kTagSize)
    return fail(fmt::format(
        "Cipher array c should have at least 17 elements (bytes) in it, but is only {} elements long.",
        sealed.size()));
  if (key.size() != kKeySize) return fail(key_length_reason(key.size()));
  std::uint8_t* text = sealed.data() + kTagSize;
  if (crypto_secretbox_open_detached(text, text, sealed.data(), sealed.size() - kTagSize, nonce.data(),
                                     key.data()) != 0)
    return fail("Cipher bytes fail verification.");
  return {};
}

/// Writes the counter to the lines' stream and flushes it, so the line moves.
Status show(std::string_view text) { return progress::write(progress::lines(), text); }

}  // namespace

Decryptor::Decryptor(stream::Reader& sealed, std::span<const std::uint8_t> key, Rules rules, Rest rest)
    : sealed_(sealed), rules_(rules), rest_(rest), key_(key.size()), chunk_(kSealedChunkSize) {
  std::copy(key.begin(), key.end(), key_.data());
  if (rules == Rules::file) buffered_ = std::make_unique<stream::BufferedReader>(sealed, kReadBufferSize);
}

Decryptor::~Decryptor() = default;

Result<std::size_t> Decryptor::read(std::span<std::uint8_t> out) {
  if (error_) return fail(*error_);
  if (out.empty() || finished_) return 0;
  if (begin_ == end_) TRY(advance());
  if (finished_) return 0;
  std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), chunk_.data() + begin_, n);
  begin_ += n;
  handed_ += n;
  return n;
}

Result<std::span<const std::uint8_t>> Decryptor::next_chunk() {
  if (begin_ == end_) TRY(advance());
  std::span<const std::uint8_t> plain(chunk_.data() + begin_, end_ - begin_);
  handed_ += plain.size();
  begin_ = end_;
  return plain;
}

Result<std::uint64_t> Decryptor::start() {
  if (error_) return fail(*error_);
  if (!started_) {
    if (auto header = read_header(); !header) {
      error_ = header.error();
      return fail(*error_);
    }
  }
  return size_;
}

// Opens the next chunk, or comes to the object's end; keeps the first error.
Status Decryptor::advance() {
  if (error_) return fail(*error_);
  if (finished_) return {};
  Status step = {};
  if (!started_) step = read_header();
  if (step) step = opened_ >= size_ ? finish_object() : open_next();
  if (!step) {
    error_ = step.error();
    return fail(*error_);
  }
  return {};
}

Status Decryptor::read_header() {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  std::array<std::uint8_t, kHeaderSize> header;
  if (rules_ == Rules::file) {
    bool whole = TRY(buffered_->read_exact(header));
    if (!whole) return fail("unexpected end of file");
  } else {
    std::size_t n = TRY(stream::read_full(sealed_, header));
    if (n < header.size()) return fail("Decryption error: the object ends inside its header");
  }
  for (int i = 0; i < 8; ++i) size_ |= std::uint64_t{header[i]} << (8 * i);
  std::copy(header.begin() + 8, header.end(), nonce_.begin());
  started_ = true;
  return {};
}

// Reads and opens the next chunk.
Status Decryptor::open_next() {
  std::uint64_t k = ++chunks_;
  std::span<std::uint8_t> buffer(chunk_.data(), chunk_.size());
  std::size_t n = 0;
  if (rules_ == Rules::file) {
    // The two blanks and backspaces leave room right after "MB" for the "*".
    TRY(show(fmt::format("\r{} of {}MB  \b\b", k, display_total(size_))));
    n = TRY(fill_file(buffer));
  } else {
    n = TRY(fill_strict(k, buffer));
  }
  auto sealed = buffer.first(n);
  if (auto opened = open_chunk(key_, nonce_, sealed); !opened) return fail(chunk_error(k, opened.error().message()));
  increment_nonce(nonce_);
  begin_ = kTagSize;
  end_ = n;
  opened_ += n - kTagSize;
  return {};
}

// The chunk the header's size calls for, whole.
Result<std::size_t> Decryptor::fill_strict(std::uint64_t k, std::span<std::uint8_t> buffer) {
  std::size_t plain = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size_ - opened_));
  auto sealed = buffer.first(plain + kTagSize);
  std::size_t n = TRY(stream::read_full(sealed_, sealed));
  if (n == 0) return fail(chunk_error(k, "the object ends before this chunk"));
  if (n < sealed.size())
    return fail(chunk_error(k, fmt::format("the object ends inside this chunk ({} of {} bytes)", n, sealed.size())));
  return n;
}

// What at most ten reads give; "*" when one of them gave nothing.
Result<std::size_t> Decryptor::fill_file(std::span<std::uint8_t> buffer) {
  Fill got = TRY(fill_chunk(*buffered_, buffer));
  if (got.hit_end) progress::mark("*");
  return got.size;
}

// The chunks reach the header's size: what may follow them.
Status Decryptor::finish_object() {
  if (rules_ == Rules::file) {
    if (rest_ == Rest::refuse) {
      bool trailing = TRY(buffered_->has_data_left());
      if (trailing) return fail("Decryption error: the depot object goes on after its last chunk");
    }
    TRY(show("\n"));
  } else {
    std::uint8_t probe[1];
    std::size_t n = TRY(sealed_.read(probe));
    if (n != 0)
      return fail(fmt::format("Decryption error: the object goes on after its last chunk (chunk {})", chunks_));
  }
  finished_ = true;
  return {};
}

}  // namespace arcela_core::crypto::vault
