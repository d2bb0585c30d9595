/*
 * Keeps secrets in a buffer that goes to system::lock_memory when made, and is zeroed and unlocked
 * before it is freed. Moves hand over the buffer itself and leave the source empty; shrinking
 * lowers the size but not the capacity, which wiping goes by.
 */
#include "base/secret.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "system/process.h"

namespace arcela_core {

void keep_out_of_core_dumps() {
  static const bool done = [] {
    system::keep_out_of_core_dumps();
    return true;
  }();
  (void)done;
}

SecretBytes::SecretBytes(std::size_t size) {
  keep_out_of_core_dumps();
  bytes_ = std::make_unique<std::uint8_t[]>(size);
  size_ = capacity_ = size;
  system::lock_memory(bytes_.get(), capacity_);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old buffer is wiped first, since the assignment below would free it with its secret
    // still inside.
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes SecretBytes::taking(std::vector<std::uint8_t>&& bytes) {
  SecretBytes owner(bytes.size());
  std::copy(bytes.begin(), bytes.end(), owner.data());
  // Zeroed before clear(), after which size() is 0 and nothing would be wiped.
  sodium_memzero(bytes.data(), bytes.size());
  bytes.clear();
  return owner;
}

void SecretBytes::shrink(std::size_t size) {
  // The cap keeps size_ - size from wrapping below zero when a larger size is asked for.
  size = std::min(size, size_);
  sodium_memzero(data() + size, size_ - size);
  size_ = size;
}

void SecretBytes::wipe() {
  if (bytes_) {
    sodium_memzero(bytes_.get(), capacity_);
    system::unlock_memory(bytes_.get(), capacity_);
  }
  bytes_.reset();
  size_ = capacity_ = 0;
}

bool operator==(const SecretBytes& a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace arcela_core
