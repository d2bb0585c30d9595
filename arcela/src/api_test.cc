/*
 * Runs the depot-data call and the announcement call against a local TestPlatform, over plain HTTP
 * and then over HTTPS. The platform is started once per suite and shared by its tests through a
 * static pointer, while each test sets the client environment anew. Most tests request a URL whose
 * dossier number or path prefix selects a canned reply, flatten the result to one string with
 * outcome(), and compare that with the exact text expected. The proxy and refusal tests check
 * instead where a call may connect at all.
 */
#include "api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keys.h"
#include "platform.h"
#include "testing.h"

namespace arcela::api {
namespace {

using testing_support::ScopedEnv;
using testing_support::TestPlatform;

// "message" or "message | cause | cause" for compact comparison.
template <class T>
std::string outcome(const Result<T>& result) {
  // A success is flattened to "ok" whatever its value, so a test that cares about the value has to
  // compare it separately.
  if (result) return "ok";
  std::string text = result.error().message();
  for (const auto& cause : result.error().causes()) text += " | " + cause;
  return text;
}

// A signature of `text` made by the openssl tool with the licensor's key
// (RSA-PSS, SHA-256, 32-byte salt), in hexadecimal.
std::string openssl_signature(const std::string& text) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "m", text);
  // The tool works on files, so the text goes through a temporary folder. Its exit code is checked
  // with EXPECT because ASSERT can only be used in a function that returns void.
  auto run = testing_support::run_program(
      "openssl", {"dgst", "-sha256", "-sign", testing_support::test_keys(0).private_key.string(), "-sigopt",
                  "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32", "-out", (dir / "sig").string(),
                  (dir / "m").string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string sig = testing_support::read_file(dir / "sig");
  std::string hex;
  // Two digits for each byte, leading zero included: 0x0a becomes "0a", so the text is exactly
  // twice as long as the signature.
  for (unsigned char c : sig) hex += fmt::format("{:02x}", c);
  return hex;
}

class ApiOverHttp : public testing::Test {
 protected:
  static void SetUpTestSuite() { platform_ = new TestPlatform(); }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a platform
    // that did not start.
    ASSERT_TRUE(platform_->running());
    env_.emplace(platform_->client_env());
  }
  // Both helpers append straight to base_url(), which therefore has to end in a slash. A prefix
  // brings its own: "conflict/" gives ".../conflict/api/v1/announce".
  static std::string staging(const std::string& number) { return platform_->base_url() + "api/v1/staging/" + number; }
  static std::string announce(const std::string& prefix = "") { return platform_->base_url() + prefix + "api/v1/announce"; }

  static TestPlatform* platform_;
  // Optional because its contents come from the running platform and can only be built in SetUp.
  // GoogleTest makes a new fixture object per test, so it also ends with each test.
  std::optional<ScopedEnv> env_;
};
TestPlatform* ApiOverHttp::platform_ = nullptr;

TEST_F(ApiOverHttp, DepotDataOfAKnownDossier) {
  auto response = get_notaris_key(staging("42"));
  ASSERT_TRUE(response) << outcome(response);
  EXPECT_EQ(response->DEPOT, "DEPOT-42");
  // The depot data carries the public key of pair 1, whereas openssl_signature signs with the
  // private key of pair 0; the two pairs must not be mixed up.
  EXPECT_EQ(response->KEY, testing_support::read_file(testing_support::test_keys(1).public_key));
  EXPECT_EQ(response->CERTIFICAAT, "notaris-test");
}

TEST_F(ApiOverHttp, OddDepotDataReplies) {
  struct Case { std::string number, outcome; };
  // The dossier number selects the reply. 901 fails at the first character of the JSON, 900 parses
  // but fits no accepted shape, and 904 closes the connection 990 bytes early.
  for (const auto& c : std::vector<Case>{
           {"77", "Dossier 77 is onbekend"},  // status 404
           {"200", "Dossier 200 is gesloten"},
           {"500", "ok"},
           {"905", "ok"},  // depot data and ERROR: the depot data wins
           {"900", "error decoding response body | data did not match any variant of untagged enum GuardedResponse"},
           {"901", "error decoding response body | expected value at line 1 column 1"},
           {"903", "the reply of the platform is larger than 1 MiB"},
           {"904", "Transferred a partial file: transfer closed with 990 bytes remaining to read"},
       })
    EXPECT_EQ(outcome(get_notaris_key(staging(c.number))), c.outcome) << c.number;
}

// The limit given replaces the 30 seconds (which the black-box test of send
// waits out), so this waits about one second.
TEST_F(ApiOverHttp, AStalledReplyEndsAtTheTimeLimit) {
  auto start = std::chrono::steady_clock::now();
  auto response = get_notaris_key(staging("902"), std::chrono::milliseconds(1000));
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("Timeout was reached: Operation timed out after "))
      << response.error().message();
  // The lower bound leaves 50 ms of slack under the 1000 ms limit. The upper bound stays far below
  // the default 30 seconds, so a call that ignored its argument would fail here.
  EXPECT_GE(seconds, 0.95);
  EXPECT_LT(seconds, 10.0);
}

TEST_F(ApiOverHttp, AnnouncementReplies) {
  std::string bericht = R"({"BASE_NAME":"proj"})";
  std::string good = openssl_signature(bericht);
  std::string bad = good;
  // Changes one hexadecimal digit and always to a different one. Length and alphabet stay valid,
  // so the platform can only object to the signature itself.
  bad[10] = bad[10] == '0' ? '1' : '0';
  struct Case { std::string prefix, signature, outcome; };
  // The prefix selects the reply. The latin1 case expects é as the UTF-8 bytes c3 a9, and the
  // malformed byte becomes U+FFFD. That literal is split before "b" because the escape \xbd would
  // otherwise take the b as another hexadecimal digit.
  for (const auto& c : std::vector<Case>{
           {"", good, "OK"},
           {"", bad, "Failed to send announcement"},
           {"conflict/", good, "Failed to send announcement"},
           {"created/", good, ""},
           {"latin1/", good, "caf\xc3\xa9"},
           {"broken-utf8/", good, "a\xef\xbf\xbd" "b"},
           {"truncated/", good, "Failed to read response: Transferred a partial file: transfer closed with 98 bytes remaining to read"},
           {"huge/", good, "Failed to read response: the reply of the platform is larger than 1 MiB"},
       }) {
    auto reply = send_announcement(announce(c.prefix), bericht, c.signature);
    // Unlike outcome() alone, this compares the reply body on success, which is how "created/" can
    // expect an empty text.
    EXPECT_EQ(reply ? *reply : outcome(reply), c.outcome) << c.prefix;
  }
}

TEST_F(ApiOverHttp, TheBodyIsCompactJsonWithOnlyTheDefaultHeaders) {
  // Holds what JSON escaping must handle: quotes, a backslash, a tab and a line feed. The é and
  // the slash must pass through unescaped.
  std::string bericht = "{\"A\":\"q\\\"\t\xc3\xa9/\"}\n";
  auto reply = send_announcement(announce("echo/"), bericht, "00ff");
  ASSERT_TRUE(reply) << outcome(reply);
  std::string body = R"({"bericht":"{\"A\":\"q\\\"\t)" "\xc3\xa9" R"(/\"}\n","signature":"00ff"})";
  // The echo lists the request headers, an empty line and the body. Comparing it whole means that
  // one extra header, such as User-Agent, fails the test.
  EXPECT_EQ(*reply, "Accept: */*\n"
                    "Content-Length: " + std::to_string(body.size()) + "\n"
                    "Content-Type: application/json\n"
                    "Host: 127.0.0.1:" + std::to_string(platform_->port()) + "\n"
                    "\n" + body);
}

TEST_F(ApiOverHttp, PlainHttpOnlyToLoopback) {
  const std::string refusal = "Refusing plain http:// for host '{}': the platform must be reached over https:// "
                              "(plain http is only allowed for localhost)";
  // The last host begins like a loopback address but is an ordinary DNS name, so matching on a
  // prefix would let it through. The second call adds a port, which the refusal must leave out.
  for (std::string host : {"example.com", "10.1.2.3", "[2001:db8::1]", "127.0.0.1.example.com"}) {
    std::string expected = fmt::format(fmt::runtime(refusal), host);
    EXPECT_EQ(outcome(get_notaris_key("http://" + host + "/api/v1/staging/42")), expected);
    EXPECT_EQ(outcome(send_announcement("http://" + host + ":8080/api/v1/announce", "{}", "00")), expected);
  }
  // Loopback names and addresses pass the check (and then reach what listens there).
  std::string port = std::to_string(platform_->port());
  EXPECT_EQ(outcome(get_notaris_key("http://localhost:" + port + "/api/v1/staging/42")), "ok");
  EXPECT_EQ(outcome(get_notaris_key("HTTP://127.0.0.1:" + port + "/api/v1/staging/42")), "ok");
  // Nothing is expected to listen on these two addresses, so a connection error, rather than the
  // refusal text, proves that they passed the check.
  for (std::string host : {"127.0.0.2", "[::1]"}) {
    auto response = get_notaris_key("http://" + host + ":" + port + "/api/v1/staging/42");
    EXPECT_TRUE(outcome(response).starts_with("Couldn't connect to server")) << outcome(response);
  }
}

// A proxy that takes connections and never answers: had a call gone
// through it, its queue would not be empty afterwards.
class SilentProxy {
 public:
  SilentProxy() {
    // Non-blocking, so that accept() in contacted() returns at once when nobody has connected.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose a free port, which getsockname() then reads back
    // for url().
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentProxy() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool contacted() const {
    // The kernel completes connections into the listen queue without accept(), so an attempt is
    // still found here after the call has ended. Each call takes one connection off the queue.
    int client = accept(fd_, nullptr, nullptr);
    if (client >= 0) close(client);
    return client >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ApiOverHttp, PlainHttpNeverGoesThroughAProxy) {
  SilentProxy proxy;
  ScopedEnv proxied({{"http_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"ALL_PROXY", proxy.url()},
                     {"all_proxy", proxy.url()}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
  EXPECT_EQ(outcome(get_notaris_key(staging("42"))), "ok");
  std::string bericht = R"({"BASE_NAME":"proj"})";
  EXPECT_EQ(send_announcement(announce(), bericht, openssl_signature(bericht)).value_or("failed"), "OK");
  EXPECT_FALSE(proxy.contacted());
}

TEST_F(ApiOverHttp, UrlsThatCannotBeUsed) {
  EXPECT_EQ(outcome(get_notaris_key("platform.example/api/v1/staging/42")),
            "URL using bad/illegal format or missing URL: Bad scheme");
  EXPECT_TRUE(outcome(get_notaris_key("ftp://127.0.0.1/api/v1/staging/42")).starts_with("Unsupported protocol"))
      << outcome(get_notaris_key("ftp://127.0.0.1/api/v1/staging/42"));
  // Nobody listens on port 1.
  EXPECT_TRUE(outcome(send_announcement("http://127.0.0.1:1/api/v1/announce", "{}", "00"))
                  .starts_with("Couldn't connect to server: Failed to connect to 127.0.0.1 port 1"));
}

class ApiOverHttps : public ApiOverHttp {
 protected:
  // Hides the base class's function, while TearDownTestSuite is inherited and deletes this
  // platform. Sharing the pointer works because suites run one after another and it is reset to
  // null in between.
  static void SetUpTestSuite() { platform_ = new TestPlatform({.https = true}); }
};

TEST_F(ApiOverHttps, BothCallsWithTheThrowawayAuthority) {
  EXPECT_EQ(outcome(get_notaris_key(staging("42"))), "ok");
  EXPECT_EQ(outcome(get_notaris_key(staging("77"))), "Dossier 77 is onbekend");
  EXPECT_EQ(outcome(get_notaris_key(staging("901"))), "error decoding response body | expected value at line 1 column 1");
  std::string bericht = "{}";
  auto reply = send_announcement(announce(), bericht, openssl_signature(bericht));
  EXPECT_EQ(reply ? *reply : outcome(reply), "OK");
}

TEST_F(ApiOverHttps, AServerOutsideTheTrustStoreIsRefused) {
  // Overrides the environment set in SetUp for this test only. As a local it is destroyed before
  // the fixture's env_, so the two nest properly.
  ScopedEnv no_ca({{"SSL_CERT_FILE", std::nullopt}});
  auto response = get_notaris_key(staging("42"));
  EXPECT_TRUE(outcome(response).starts_with("SSL peer certificate or SSH remote key was not OK: SSL certificate "
                                            "problem: unable to get local issuer certificate"))
      << outcome(response);
  auto reply = send_announcement(announce(), "{}", "00");
  EXPECT_TRUE(outcome(reply).starts_with("SSL peer certificate")) << outcome(reply);
}

}  // namespace
}  // namespace arcela::api
