// The plain loop the vault is measured against: read 1 MiB, seal it with
// libsodium's secretbox (tag + ciphertext), write it; and the reverse.
//
//   seal_peer seal PLAIN OBJECT KEY_HEX
//   seal_peer open OBJECT PLAIN KEY_HEX
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kTag = crypto_secretbox_MACBYTES;

// Loops because one read may return less than asked, for example from a pipe. Chunks must be
// filled, or opening would cut the data at other places than sealing did.
std::size_t read_full(int fd, unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool write_full(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Counts up as a big-endian number: the last byte first, going on to the left only on a carry, so
// an ending of 00 FF becomes 01 00.
void next_nonce(unsigned char* nonce) {
  for (int i = crypto_secretbox_NONCEBYTES - 1; i >= 0; --i)
    if (++nonce[i] != 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: seal_peer seal|open IN OUT KEY_HEX\n");
    return 2;
  }
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (sodium_hex2bin(key, sizeof key, argv[4], std::strlen(argv[4]), nullptr, nullptr, nullptr) != 0) return 2;
  int in = ::open(argv[2], O_RDONLY);
  int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  std::vector<unsigned char> sealed(kChunk + kTag), plain(kChunk);
  // 8 bytes of plain size, lowest byte first, then the 24-byte nonce of the first chunk.
  unsigned char header[32];
  unsigned char* nonce = header + 8;
  if (std::strcmp(argv[1], "seal") == 0) {
    off_t size = ::lseek(in, 0, SEEK_END);
    ::lseek(in, 0, SEEK_SET);
    for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (8 * i));
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (!write_full(out, header, sizeof header)) return 1;
    while (std::size_t n = read_full(in, plain.data(), kChunk)) {
      // The tag stands in front of its ciphertext, so the ciphertext is written kTag bytes into
      // the buffer.
      crypto_secretbox_detached(sealed.data() + kTag, sealed.data(), plain.data(), n, nonce, key);
      if (!write_full(out, sealed.data(), n + kTag)) return 1;
      // secretbox must not use a nonce twice with one key, so each chunk gets the next one;
      // opening counts in step.
      next_nonce(nonce);
    }
  } else {
    if (read_full(in, header, sizeof header) != sizeof header) return 1;
    // Reads one sealed chunk at a time. A plain file of 1048577 bytes comes back as pieces of
    // 1048592 and 17 bytes.
    while (std::size_t n = read_full(in, sealed.data(), sealed.size())) {
      // Checked first because n - kTag is unsigned and would wrap on a piece shorter than a tag.
      if (n <= kTag ||
          crypto_secretbox_open_detached(plain.data(), sealed.data() + kTag, sealed.data(), n - kTag, nonce, key) != 0)
        return 1;
      if (!write_full(out, plain.data(), n - kTag)) return 1;
      next_nonce(nonce);
    }
  }
  // close can still report a write that failed late.
  return ::close(out) == 0 ? 0 : 1;
}
