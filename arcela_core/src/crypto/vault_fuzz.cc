// The vault's decrypt over any object bytes with a fixed session key (the
// product's 1 MiB chunks; the fuzzer feeds short objects): it ends with the
// size or an error, and a success wrote at least the size the header claims
// and no more than the sealed bytes could hold.
#include <array>
#include <cstdint>
#include <filesystem>

#include "crypto/vault.h"
#include "fuzz_support.h"

namespace vault = arcela_core::crypto::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The key of the seed objects in fuzz/corpus/vault_fuzz: bytes 0 to 31.
  std::array<std::uint8_t, vault::kKeySize> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const auto output = fuzz_support::scratch_path("plain");
  auto result = vault::decrypt(key, fuzz_support::scratch_file(data, size), output);
  if (!result) {
    FUZZ_CHECK(!result.error().message().empty());
    return 0;
  }
  std::uint64_t written = std::filesystem::file_size(output);
  FUZZ_CHECK(size >= 32);
  FUZZ_CHECK(written >= *result);
  FUZZ_CHECK(written <= size - 32);
  return 0;
}
