#include "crypto/decryptor.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace arcela_core::crypto::vault {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kTagSize = crypto_secretbox_MACBYTES;

std::string chunk_error(std::uint64_t k, std::string_view reason) {
  return fmt::format("Decryption error (chunk {}): {}", k, reason);
}

}  // namespace

Decryptor::Decryptor(Reader& sealed, std::span<const std::uint8_t> key)
    : sealed_(sealed), key_size_(key.size()), chunk_(kChunkSize + kTagSize) {
  std::copy_n(key.begin(), std::min(key.size(), key_.size()), key_.begin());
}

Decryptor::~Decryptor() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(chunk_.data(), chunk_.size());
}

Result<std::size_t> Decryptor::read(std::span<std::uint8_t> out) {
  if (error_) return fail(*error_);
  if (out.empty() || finished_) return 0;
  Status step = {};
  if (!started_) step = read_header();
  if (step && begin_ == end_) step = opened_ == size_ ? check_end() : open_next();
  if (!step) {
    error_ = step.error();
    return fail(*error_);
  }
  if (finished_) return 0;
  std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), chunk_.data() + begin_, n);
  begin_ += n;
  handed_ += n;
  return n;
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

Status Decryptor::read_header() {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  std::array<std::uint8_t, kHeaderSize> header;
  std::size_t n = TRY(read_full(sealed_, header));
  if (n < header.size()) return fail("Decryption error: the object ends inside its header");
  for (int i = 0; i < 8; ++i) size_ |= std::uint64_t{header[i]} << (8 * i);
  std::copy(header.begin() + 8, header.end(), nonce_.begin());
  started_ = true;
  return {};
}

// Reads and opens the next chunk; its size follows from the header.
Status Decryptor::open_next() {
  std::uint64_t k = ++chunks_;
  std::size_t plain = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size_ - opened_));
  auto sealed = std::span(chunk_).first(plain + kTagSize);
  std::size_t n = TRY(read_full(sealed_, sealed));
  if (n == 0) return fail(chunk_error(k, "the object ends before this chunk"));
  if (n < sealed.size())
    return fail(chunk_error(k, fmt::format("the object ends inside this chunk ({} of {} bytes)", n, sealed.size())));
  if (key_size_ != kKeySize)
    return fail(chunk_error(
        k, fmt::format("Key array k should have 32 elements (bytes) in it, but it is {} elements long.", key_size_)));
  std::uint8_t* text = sealed.data() + kTagSize;
  if (crypto_secretbox_open_detached(text, text, sealed.data(), plain, nonce_.data(), key_.data()) != 0)
    return fail(chunk_error(k, "Cipher bytes fail verification."));
  for (std::size_t i = nonce_.size(); i-- > 0;)
    if (++nonce_[i] != 0) break;
  begin_ = kTagSize;
  end_ = kTagSize + plain;
  opened_ += plain;
  return {};
}

// The header's size is reached: the object must end here.
Status Decryptor::check_end() {
  std::uint8_t probe[1];
  std::size_t n = TRY(sealed_.read(probe));
  if (n != 0) return fail(fmt::format("Decryption error: the object goes on after its last chunk (chunk {})", chunks_));
  finished_ = true;
  return {};
}

}  // namespace arcela_core::crypto::vault
