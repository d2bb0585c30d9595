// The vault alone, without the rest of the program: for timing and peak
// memory of encrypt and decrypt.
//
//   vault_peer encrypt PLAIN OBJECT KEY_FILE   (writes the session key as hex)
//   vault_peer decrypt OBJECT PLAIN KEY_FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/vault.h"
#include "stream/file.h"
#include "stream/output_file.h"
#include "base/hex.h"

int main(int argc, char** argv) {
  using namespace arcela_core;
  if (argc != 5) {
    std::fprintf(stderr, "usage: vault_peer encrypt|decrypt IN OUT KEY_FILE\n");
    return 2;
  }
  if (std::strcmp(argv[1], "encrypt") == 0) {
    auto key = crypto::vault::encrypt(argv[2], argv[3]);
    if (!key) return std::fprintf(stderr, "%s\n", key.error().message().c_str()), 1;
    std::string hex = hex_encode(*key);
    auto file = stream::OutputFile::create(argv[4], 0600);
    if (!file || !stream::write_all(file->fd(), {reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()}))
      return 1;
    return file->commit() ? 0 : 1;
  }
  auto text = stream::read_file(argv[4]);
  auto key = text ? hex_decode(*text) : Result<Bytes>(std::unexpected(text.error()));
  if (!key) return std::fprintf(stderr, "%s\n", key.error().message().c_str()), 1;
  auto size = crypto::vault::decrypt(*key, argv[2], argv[3]);
  if (!size) return std::fprintf(stderr, "%s\n", size.error().message().c_str()), 1;
  return 0;
}
