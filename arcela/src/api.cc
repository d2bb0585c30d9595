// The two calls to the platform, made with libcurl: one easy handle per
// call, dropped at the end, so no connection, cookie or cache outlives it.
//
// Choices worth knowing:
// - One limit for the whole call (CURLOPT_TIMEOUT_MS, kTimeLimit unless a
//   test passes less): libcurl waits for the reply and reads its body in one
//   transfer, so a single total limit bounds the call at the 30 seconds a
//   user is told about; a reply that trickles in byte by byte cannot hold
//   the command any longer.
// - Server certificates are always checked (libcurl's default, never turned
//   off), against the system's trust store or the file named by
//   SSL_CERT_FILE. Revocation, which Schannel checks on Windows, is checked
//   where it can be: a certificate with no revocation list, or one whose list
//   cannot be fetched (a proxy that inspects TLS answers with certificates of
//   its own), is not refused for that alone; a revoked one is. The notary key in the depot data protects the deposit, so
//   plain http:// is refused unless the host is this machine (loopback):
//   the name is checked first, and every address libcurl is about to
//   connect to once more (a name such as "localhost." is asked of DNS).
// - A reply body is held in memory up to 1 MiB, counted as it arrives; a
//   larger one fails the call at that byte. The depot data and the reply
//   to an announcement are a few KB.
// - libcurl's own proxy variables (https_proxy, no_proxy, ...) stay in force
//   for https. Plain http never goes through a proxy: the proxy would see
//   the request and could answer with a notary key of its own.
#include "api.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/progress.h"
#include "body_text.h"
#include "curl_library.h"
#include "json.h"
#include "loopback.h"

namespace arcela::api {

using arcela_core::Error;
using arcela_core::fail;

namespace {

constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// Set by perform() before anything else of libcurl's is used.
const CurlLibrary* curl = nullptr;

struct CurlCleanup { void operator()(CURL* c) const { curl->easy_cleanup(c); } };
struct CurlSlistFree { void operator()(curl_slist* l) const { curl->slist_free_all(l); } };
struct CurlUrlCleanup { void operator()(CURLU* u) const { curl->url_cleanup(u); } };
struct CurlFree { void operator()(char* p) const { curl->free(p); } };
using Curl = std::unique_ptr<CURL, CurlCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;
using CurlString = std::unique_ptr<char, CurlFree>;

std::string reply_too_large() {
  return fmt::format("the reply of the platform is larger than {} MiB", kMaxReplyBytes >> 20);
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl->url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  CurlString owned(text);
  return std::string(text);
}

// Parses `text` as libcurl will use it, and refuses plain http:// to
// anything but this machine. No scheme is guessed: a URL without one is
// malformed rather than silently plain http.
Result<CurlUrl> parse_url(const std::string& text) {
  CurlUrl url(curl->url());
  if (!url) return fail("out of memory");
  if (CURLUcode rc = curl->url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return fail(fmt::format("{}: {}", curl->easy_strerror(CURLE_URL_MALFORMAT), curl->url_strerror(rc)));
  std::string scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  std::string host = url_part(url.get(), CURLUPART_HOST).value_or("");
  if (scheme == "http" && !is_loopback_host(host))
    return fail(fmt::format(
        "Refusing plain http:// for host '{}': the platform must be reached over https:// "
        "(plain http is only allowed for localhost)",
        host));
  return url;
}

// Opens a socket for plain http only to a loopback address; any other
// address is refused before a byte is sent, and remembered for the message.
struct LoopbackOnly {
  std::string refused;  // the last address refused
};

curl_socket_t open_loopback_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* guard = static_cast<LoopbackOnly*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || !is_loopback_address(&address->addr)) {
    guard->refused = address_text(&address->addr);
    return CURL_SOCKET_BAD;
  }
#ifdef _WIN32
  // Not inherited by a process started meanwhile, as SOCK_CLOEXEC does below.
  return WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#endif
}

struct Reply {
  CURLcode code = CURLE_OK;
  std::string error;  // the client's error text when code is not CURLE_OK
  long status = 0;    // 0 when no reply came
  std::string content_type;
  std::string body;
  bool too_large = false;
};

struct Sink {
  CURL* handle;
  std::string* body;
  bool* too_large;
  bool only_2xx;  // drop the body of any other status without reading it
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->only_2xx) {
    long status = 0;
    curl->easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return 0;
  }
  if (sink->body->size() + n > kMaxReplyBytes) {
    *sink->too_large = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

std::string client_error(CURLcode code, const char* detail) {
  std::string text = curl->easy_strerror(code);
  if (detail && *detail) text += fmt::format(": {}", detail);
  return text;
}

// Sends one request (a POST when `post_body` is given) and collects the reply.
Result<Reply> perform(const std::string& url_text, const std::string* post_body, bool only_2xx,
                      std::chrono::milliseconds time_limit) {
  curl = TRY(curl_library());
  CurlUrl url = TRY(parse_url(url_text));
  bool plain_http = url_part(url.get(), CURLUPART_SCHEME).value_or("") == "http";
  Curl handle(curl->easy_init());
  if (!handle) return fail("curl_easy_init failed");
  CURL* h = handle.get();

  Reply reply;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Sink sink{h, &reply.body, &reply.too_large, only_2xx};
  CurlSlist headers;
  curl->easy_setopt(h, CURLOPT_CURLU, url.get());
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  LoopbackOnly loopback_only;
  if (plain_http) {
    curl->easy_setopt(h, CURLOPT_PROXY, "");
    curl->easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl->easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket);
    curl->easy_setopt(h, CURLOPT_OPENSOCKETDATA, &loopback_only);
  }
  curl->easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file)
    curl->easy_setopt(h, CURLOPT_CAINFO, ca_file);
  if (post_body) {
    // libcurl would add "Expect: 100-continue" to a body of this size and
    // wait for the server's go-ahead; the empty "Expect:" leaves it out.
    for (const char* header : {"Content-Type: application/json", "Expect:"}) {
      // On failure the list is left as it was, still owned by `headers`.
      curl_slist* head = curl->slist_append(headers.get(), header);
      if (!head) return fail("out of memory");
      if (!headers) headers.reset(head);
    }
    curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    curl->easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
  }

  reply.code = curl->easy_perform(h);
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (reply.status < 200) reply.status = 0;
  if (char* type = nullptr; curl->easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    reply.content_type = type;
  if (reply.code == CURLE_FILESIZE_EXCEEDED) reply.too_large = true;
  if (reply.too_large) {
    reply.error = reply_too_large();
  } else if (reply.code == CURLE_COULDNT_CONNECT && !loopback_only.refused.empty()) {
    reply.error = fmt::format(
        "Refusing plain http:// for host '{}': it leads to {}, which is not this machine "
        "(plain http is only allowed for localhost)",
        url_part(url.get(), CURLUPART_HOST).value_or(""), loopback_only.refused);
  } else if (reply.code != CURLE_OK) {
    reply.error = client_error(reply.code, error_buffer);
  }
  return reply;
}

// A reply body that is one of the two records: the depot data, or the
// platform's refusal with its ERROR text. Either record takes only its own
// members and ignores the others; the depot data wins when both fit.
struct GuardedResponse {
  std::optional<MakeResponse> make;
  std::string error;
};

// The error is the JSON reader's message, or the no-match message for
// well-formed JSON of another shape.
Result<GuardedResponse> read_guarded_response(const std::string& body) {
  arcela_core::stream::BytesReader source(body);
  json::Reader reader(source);
  enum { kDepot, kKey, kCertificaat, kError, kCount };
  constexpr std::string_view kNames[kCount] = {"DEPOT", "KEY", "CERTIFICAAT", "ERROR"};
  std::string values[kCount];
  int strings[kCount] = {};  // occurrences as a JSON string
  int others[kCount] = {};   // occurrences as any other value

  json::Reader::Kind first = TRY(reader.peek());
  bool object = first == json::Reader::Kind::kObject;
  if (!object) {
    TRY(reader.skip_value());
  } else {
    TRY(reader.begin_object());
    for (;;) {
      auto key = TRY(reader.next_key());
      if (!key) break;
      int i = 0;
      while (i < kCount && kNames[i] != *key) ++i;
      auto kind = TRY(reader.peek());
      if (i < kCount && kind == json::Reader::Kind::kString) {
        values[i] = TRY(reader.read_string());
        ++strings[i];
      } else {
        if (i < kCount) ++others[i];
        TRY(reader.skip_value());
      }
    }
  }
  TRY(reader.finish());
  auto usable = [&](int i) { return strings[i] == 1 && others[i] == 0; };
  if (object && usable(kDepot) && usable(kKey) && usable(kCertificaat))
    return GuardedResponse{MakeResponse{values[kDepot], values[kKey], values[kCertificaat]}, {}};
  if (object && usable(kError)) return GuardedResponse{std::nullopt, values[kError]};
  return fail("data did not match any variant of untagged enum GuardedResponse");
}

}  // namespace

Result<MakeResponse> get_notaris_key(std::string url, std::chrono::milliseconds time_limit) {
  // The status code does not matter: the body says what happened.
  Reply reply = TRY(perform(url, nullptr, false, time_limit));
  if (!reply.error.empty()) return fail(reply.error);
  return parse_depot_data(reply.body);
}

Result<MakeResponse> parse_depot_data(const std::string& body) {
  auto guarded = read_guarded_response(body);
  if (!guarded) return fail(guarded.error().wrap("error decoding response body"));
  if (guarded->make) return std::move(*guarded->make);
  // The platform's text stands in the error's one line, escaped as every
  // text from outside is.
  return fail(arcela_core::progress::outside(guarded->error));
}

Result<std::string> send_announcement(std::string url, std::string bericht, std::string signature,
                                      std::chrono::milliseconds time_limit) {
  std::string body = "{\"bericht\":";
  json::append_quoted(body, bericht);
  body += ",\"signature\":";
  json::append_quoted(body, signature);
  body += '}';
  Reply reply = TRY(perform(url, &body, true, time_limit));
  if (reply.status != 0 && (reply.status < 200 || reply.status > 299)) return fail("Failed to send announcement");
  if (!reply.error.empty()) {
    if (reply.status == 0) return fail(reply.error);
    return fail("Failed to read response: " + reply.error);
  }
  return decode_body_text(reply.body, reply.content_type);
}

}  // namespace arcela::api
