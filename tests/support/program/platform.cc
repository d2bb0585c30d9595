/*
 * Runs the local test platform as a child process, learns its port from the first line it prints,
 * and gives a client the URL and environment to reach it. The constructor does the waiting, so
 * base_url() is usable once it returns with running() true. For HTTPS the constructor and
 * client_env() both go through test_tls(), so server and client agree on one certificate
 * authority. ScopedEnv stands apart: it applies a map of the kind client_env() returns to this
 * process.
 */
#include "platform.h"
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "keys.h"
#include "testing.h"

namespace fs = std::filesystem;

namespace testing_support {

TlsFiles test_tls() {
  fs::path dir = build_dir() / "test-tls";
  fs::create_directories(dir);
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  // Several test processes may ask at once: the first makes the files under
  // a lock, the others wait for it.
  int lock = ::open((dir / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ::flock(lock, LOCK_EX);
  // The server certificate marks the set as complete, because it gets its final name only by the
  // rename after the last step. A run broken off earlier leaves at most the .tmp name, and the
  // next caller makes everything again.
  if (!fs::exists(files.server_certificate)) {
    fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    // openssl x509 -req does not copy extensions from a request by default, so the signing step
    // reads them here. Both hosts that base_url() can name must stay in subjectAltName, or clients
    // reject the certificate.
    write_file(ext,
               "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // The order matters: the third step signs the second's request with the key and certificate
    // from the first.
    std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         ca_key.string(), "-out", files.ca_certificate.string(), "-days", "3650", "-subj",
         "/CN=arcela throwaway test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         files.server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", csr.string(), "-CA", files.ca_certificate.string(), "-CAkey", ca_key.string(),
         "-CAcreateserial", "-days", "3650", "-extfile", ext.string(), "-out",
         files.server_certificate.string() + ".tmp"},
    };
    for (const auto& args : steps) {
      auto run = run_program("openssl", args);
      EXPECT_EQ(run.exit_code, 0) << run.err;
    }
    fs::rename(files.server_certificate.string() + ".tmp", files.server_certificate);
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return files;
}

// A pipe that cannot be made or a port that never comes is recorded as a test failure, not thrown:
// the object then exists with port_ at 0.
TestPlatform::TestPlatform(PlatformOptions options) : https_(options.https) {
  std::vector<std::string> args = {
      test_platform_binary(),
      "--notary-key",
      (options.notary_public_key.empty() ? test_keys(1).public_key : options.notary_public_key).string(),
      "--licensor-key",
      (options.licensor_public_key.empty() ? test_keys(0).public_key : options.licensor_public_key).string(),
      "--certificaat",
      options.certificaat,
      "--lifetime",
      "600"};
  if (https_) {
    TlsFiles tls = test_tls();
    args.insert(args.end(), {"--https", tls.server_certificate.string(), tls.server_key.string()});
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  int out[2];
  // Close-on-exec drops both pipe ends in the platform; only the copy that dup2 puts on descriptor
  // 1 survives, as dup2 does not carry the flag over.
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The platform goes when the test process goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died between fork and prctl, no death signal would come; a changed parent pid
    // shows that case.
    if (getppid() != parent) _exit(1);
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // While this process held a write end, a platform that died early would never show as end of
  // output, and poll would sit out its timeout.
  close(out[1]);
  // The first line is the port; wait for it at most ten seconds.
  std::string line;
  pollfd fd{out[0], POLLIN, 0};
  // The line can arrive in pieces, such as "345" and then "67\n", so reads are appended until the
  // line feed. Timeout, error and end of output all leave the loop.
  while (line.find('\n') == std::string::npos && poll(&fd, 1, 10000) > 0) {
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  // atoi stops at the line feed, so "34567\n" gives 34567; empty or non-numeric text gives 0,
  // which counts as not started.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) ADD_FAILURE() << "the test platform did not start: '" << line << "'";
}

TestPlatform::~TestPlatform() {
  // Without a child there is nothing to stop, and kill with -1 would signal every process this
  // user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child so that no zombie stays behind; this waits without a limit until the platform
  // has ended.
  waitpid(pid_, &status, 0);
}

std::string TestPlatform::base_url() const {
  // Schannel matches a certificate to a host name, never to an address.
  if (https_ && windows_build()) return "https://localhost:" + std::to_string(port_) + "/";
  return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/";
}

std::map<std::string, std::optional<std::string>> TestPlatform::client_env() const {
  std::map<std::string, std::optional<std::string>> env = {{"no_proxy", "127.0.0.1,localhost"},
                                                           {"NO_PROXY", "127.0.0.1,localhost"}};
  // For plain HTTP the entry is nullopt, which asks for the variable to be unset, so an inherited
  // value does not reach the client.
  env["SSL_CERT_FILE"] = https_ ? std::optional<std::string>(native(test_tls().ca_certificate)) : std::nullopt;
  return env;
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv can invalidate the pointer from getenv. nullopt
    // records "was not set", which differs from set but empty.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

// Objects that change the same name must end in reverse order of creation, as nested scopes do, or
// an outer value is lost.
ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

}  // namespace testing_support
