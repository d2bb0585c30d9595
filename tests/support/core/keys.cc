/*
 * Makes RSA key pairs with the openssl tool on demand and hands them out as file paths or as
 * parsed keys. The two reading functions go through test_keys first, so a test can ask for a key
 * without any setup. Processes share the pairs through the build folder, and the public key file
 * doubles as the mark that a pair is complete.
 */
#include "keys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crypto/key.h"
#include "testing.h"

namespace fs = std::filesystem;

namespace testing_support {

KeyFiles test_keys(int which) {
  fs::path dir = build_dir() / "test-keys";
  fs::create_directories(dir);
  KeyFiles keys{dir / ("key" + std::to_string(which) + ".private.pem"),
                dir / ("key" + std::to_string(which) + ".public.pem")};
  // Several test processes may ask at once: the first makes the pair under
  // a lock, the others wait for it.
  int lock = ::open((dir / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ::flock(lock, LOCK_EX);
  // The check comes after the lock, so a process that waited finds the pair made by the one before
  // it. The public key gets its final name last, by a rename within the folder: a run killed
  // halfway leaves no such file, and the next caller makes the pair again.
  if (!fs::exists(keys.public_key)) {
    fs::path pkcs8 = dir / ("key" + std::to_string(which) + ".pkcs8.pem");
    auto gen = run_program("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096",
                                       "-out", pkcs8.string()});
    auto rsa = run_program("openssl", {"rsa", "-in", pkcs8.string(), "-traditional", "-out",
                                       keys.private_key.string()});
    auto pub = run_program("openssl", {"rsa", "-in", pkcs8.string(), "-pubout", "-out",
                                       (keys.public_key.string() + ".tmp")});
    EXPECT_EQ(gen.exit_code + rsa.exit_code + pub.exit_code, 0) << gen.err << rsa.err << pub.err;
    fs::rename(keys.public_key.string() + ".tmp", keys.public_key);
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return keys;
}

arcela_core::crypto::EvpPkey test_private_key(int which) {
  auto key = arcela_core::crypto::key::read_private_key(test_keys(which).private_key);
  EXPECT_TRUE(key) << key.error().report();
  // EXPECT_TRUE records the failure but does not stop the test, so the caller goes on with a null
  // key.
  return key ? std::move(*key) : nullptr;
}

arcela_core::crypto::EvpPkey test_public_key(int which) {
  auto key = arcela_core::crypto::key::parse_public_key(read_file(test_keys(which).public_key));
  EXPECT_TRUE(key) << key.error().report();
  return key ? std::move(*key) : nullptr;
}

}  // namespace testing_support
