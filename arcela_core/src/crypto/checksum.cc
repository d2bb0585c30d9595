#include "crypto/checksum.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "crypto/consume.h"
#include "crypto/openssl.h"
#include "hex.h"

namespace arcela_core::crypto::checksum {

Result<std::string> calculate_file_checksum(const std::filesystem::path& path) {
  auto reader = FileReader::open(path);
  if (!reader)
    return fail(fmt::format("Checksum of '{}' failed: {}", path.string(), reader.error().message()));
  // One sequential pass: let the kernel read ahead generously.
  ::posix_fadvise(reader->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return calculate_reader_checksum(*reader);
}

Result<std::string> calculate_reader_checksum(Reader& reader) {
  EvpMdCtx context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
    return fail_openssl("MD5 initialisation failed");
  TRY(consume::consume_reader(reader, context.get()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return fail_openssl("MD5 failed");
  return hex_encode({digest, length});
}

}  // namespace arcela_core::crypto::checksum
