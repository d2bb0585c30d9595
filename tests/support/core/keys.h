// RSA test keys, made once per build folder and shared by every test
// process (4,096-bit key generation takes seconds).
#pragma once

#include <filesystem>

#include "crypto/openssl.h"

namespace testing_support {

struct KeyFiles {
  std::filesystem::path private_key;  ///< "RSA PRIVATE KEY" (PKCS#1) PEM
  std::filesystem::path public_key;   ///< "PUBLIC KEY" PEM
};

/// Key pair number `which` (0: a licensor's, 1: a notary's, 2: a stranger's),
/// made with the openssl tool on first use.
KeyFiles test_keys(int which);

/// The keys of pair `which`, read through the library; the test fails when
/// they cannot be read.
arcela_core::crypto::EvpPkey test_private_key(int which);
arcela_core::crypto::EvpPkey test_public_key(int which);

}  // namespace testing_support
