// Stand-ins until the key and wrapping modules land; removed with that merge.
#include "crypto/encrypt.h"
#include "crypto/key.h"

namespace arcela_core::crypto {
Result<EvpPkey> key::read_private_key(const std::filesystem::path&) { return fail("keys are not available yet"); }
Result<Bytes> encrypt::decrypt_data(EVP_PKEY*, std::span<const std::uint8_t>) {
  return fail("unwrapping is not available yet");
}
}  // namespace arcela_core::crypto
