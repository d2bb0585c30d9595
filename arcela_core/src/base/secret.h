// Secret bytes (key text, session keys) live in one owner that wipes them
// when it lets go, and the process keeps them out of core dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace arcela_core {

/// Turns core dumps off for the rest of the run (no core file, and the
/// process is not dumpable). Called before any secret is held; calling it
/// again does nothing.
void keep_out_of_core_dumps();

/// A fixed buffer of secret bytes, wiped on release. Its size can only
/// shrink (the dropped tail is wiped at once), so the bytes are never copied
/// to a new place behind the owner's back. Movable, not copyable.
class SecretBytes {
 public:
  SecretBytes() = default;
  /// `size` zero bytes; turns core dumps off first.
  explicit SecretBytes(std::size_t size);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size_}; }
  operator std::span<const std::uint8_t>() const { return {data(), size_}; }

  /// Keeps the first `size` bytes (at most the current size) and wipes the rest.
  void shrink(std::size_t size);
  /// Wipes and frees the bytes now; the owner is then empty.
  void wipe();

  /// Copies `bytes` into a new owner and wipes the vector they came in,
  /// for secrets that a plain byte vector hands over.
  static SecretBytes taking(std::vector<std::uint8_t>&& bytes);

  /// Compares in time that does not depend on where the bytes differ.
  friend bool operator==(const SecretBytes& a, std::span<const std::uint8_t> b);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace arcela_core
