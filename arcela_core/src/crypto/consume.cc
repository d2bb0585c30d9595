/*
 * Reads a stream to its end and gives each block to a consumer; the digest overload is the same
 * loop with an OpenSSL update as consumer.
 */
#include "crypto/consume.h"

#include <vector>

#include "crypto/openssl.h"

namespace arcela_core::crypto::consume {

Status consume_reader(stream::Reader& reader, const std::function<Status(std::span<const std::uint8_t>)>& consumer) {
  std::vector<std::uint8_t> block(kBlockSize);
  for (;;) {
    std::size_t n = TRY(reader.read(block));
    if (n == 0) return {};
    // Only the first `n` bytes are fresh; the rest of the block may hold an earlier read.
    TRY(consumer(std::span(block).first(n)));
  }
}

Status consume_reader(stream::Reader& reader, EVP_MD_CTX* context) {
  return consume_reader(reader, [context](std::span<const std::uint8_t> bytes) -> Status {
    // The context must already be initialised, and the caller finalises it.
    if (EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1)
      return fail_openssl("digest update failed");
    return {};
  });
}

}  // namespace arcela_core::crypto::consume
