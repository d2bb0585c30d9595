// The local test platform (tests/platform) as a child process of a test:
// started on a free port of 127.0.0.1, stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

/// A throwaway certificate authority and a server certificate it signed for
/// 127.0.0.1 and localhost, made once per build folder with the openssl tool.
struct TlsFiles {
  std::filesystem::path ca_certificate;  ///< hand to a client as SSL_CERT_FILE
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};
TlsFiles test_tls();

struct PlatformOptions {
  bool https = false;
  std::filesystem::path notary_public_key;    ///< empty: test_keys(1)
  std::filesystem::path licensor_public_key;  ///< empty: test_keys(0)
  std::string certificaat = "notaris-test";
  std::vector<std::string> extra_args;        ///< e.g. {"--dossier", "7"}
};

class TestPlatform {
 public:
  explicit TestPlatform(PlatformOptions options = {});
  ~TestPlatform();
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  /// "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/" ("https://localhost:PORT/"
  /// for the Windows build), ending in "/".
  std::string base_url() const;
  /// What a client needs: SSL_CERT_FILE for HTTPS (as the program under
  /// test is given a path), no_proxy for loopback.
  std::map<std::string, std::optional<std::string>> client_env() const;

 private:
  bool https_;
  pid_t pid_ = -1;
  int port_ = 0;
};

/// Sets environment variables in this process for the lifetime of the
/// object and restores them afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testing_support
