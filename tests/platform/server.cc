// arcela_test_platform: a stand-in for the escrow platform on this machine,
// for tests and the demo. Never part of the product.
//
//   arcela_test_platform --notary-key PEM --licensor-key PEM
//                        [--https CERT KEY] [--certificaat NAME] [--dossier N]...
//                        [--stall SECONDS] [--lifetime SECONDS]
//
// Listens on 127.0.0.1 on a free port and prints that port as its first line
// on standard output; nothing else goes there. It ends by itself after
// --lifetime seconds (default 900).
//
// GET  <prefix>api/v1/staging/<number>
//   a dossier given with --dossier (default 42): 200 with DEPOT "DEPOT-<number>",
//   KEY the notary's public key PEM and CERTIFICAAT; any other number: 404
//   with {"ERROR": "Dossier <number> is onbekend"}; and the odd replies:
//     500  status 500 with valid depot data
//     200  status 200 with an ERROR body
//     900  DEPOT as a JSON number
//     901  an HTML page
//     902  no reply until --stall seconds (default 40) have passed
//     903  an endless-looking chunked body of 17 MiB
//     904  headers for 1000 bytes, then 10 bytes and a closed connection
//     905  the depot data and an ERROR member
//     906  404 with an ERROR text of two lines and a right-to-left override
// POST <prefix>api/v1/announce with {"bericht": ..., "signature": hex}
//   no prefix: 200 "OK" when the signature (RSA-PSS, SHA-256, any salt) over
//   the bytes of bericht verifies with the licensor's key, else 400; 415 for
//   a body that is not application/json. Odd replies by prefix:
//     conflict/     409 with a text        created/      201, empty body
//     latin1/       200 "café" in ISO-8859-1  broken-utf8/  200 "a\xFFb"
//     truncated/    200, 100 bytes promised, 2 sent    huge/  200, 17 MiB
//     echo/         200 with the request's headers (sorted, one a line),
//                   an empty line and the body as it came
//     stall/        no reply until --stall seconds have passed
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

struct Options {
  std::string notary_key_file;
  std::string licensor_key_file;
  std::string cert_file;
  std::string key_file;
  std::string certificaat = "notaris-test";
  std::set<std::string> dossiers;
  int stall_seconds = 40;
  int lifetime_seconds = 900;
};

constexpr std::size_t kHugeBytes = 17 * 1024 * 1024;

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "arcela_test_platform: " << why << "\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) usage(std::string("missing value after ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--notary-key") o.notary_key_file = value(i);
    else if (arg == "--licensor-key") o.licensor_key_file = value(i);
    else if (arg == "--https") { o.cert_file = value(i); o.key_file = value(i); }
    else if (arg == "--certificaat") o.certificaat = value(i);
    else if (arg == "--dossier") o.dossiers.insert(value(i));
    else if (arg == "--stall") o.stall_seconds = std::stoi(value(i));
    else if (arg == "--lifetime") o.lifetime_seconds = std::stoi(value(i));
    else usage("unknown argument " + arg);
  }
  if (o.notary_key_file.empty() || o.licensor_key_file.empty()) usage("--notary-key and --licensor-key are required");
  if (o.dossiers.empty()) o.dossiers.insert("42");
  return o;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey load_public_key(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) usage("not a PUBLIC KEY PEM");
  return key;
}

bool hex_decode(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// RSASSA-PSS with SHA-256 and MGF1-SHA-256, salt length taken from the signature.
bool verify_pss(EVP_PKEY* key, const std::string& message, const std::vector<unsigned char>& signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// A body of `size` bytes of `fill` from a fixed buffer, so the server's
// memory does not follow it.
bool write_filler(httplib::DataSink& sink, std::size_t length) {
  static const std::string chunk(64 * 1024, 'x');
  while (length > 0) {
    std::size_t n = std::min(length, chunk.size());
    if (!sink.write(chunk.data(), n)) return false;
    length -= n;
  }
  return true;
}

class Platform {
 public:
  explicit Platform(Options options)
      : options_(std::move(options)),
        notary_pem_(read_text(options_.notary_key_file)),
        licensor_key_(load_public_key(read_text(options_.licensor_key_file))) {
    load_public_key(notary_pem_);  // refuse a file that is no public key
  }

  void install(httplib::Server& server) {
    server.Get(R"(/(.*)api/v1/staging/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) { staging(req.matches[2], res); });
    server.Post(R"(/(.*)api/v1/announce)", [this](const httplib::Request& req, httplib::Response& res) {
      announce(req.matches[1], req, res);
    });
  }

 private:
  std::string depot_data(const std::string& number) const {
    return nlohmann::json{{"DEPOT", "DEPOT-" + number}, {"KEY", notary_pem_}, {"CERTIFICAAT", options_.certificaat}}
        .dump();
  }

  void staging(const std::string& number, httplib::Response& res) const {
    const char* json = "application/json";
    if (options_.dossiers.count(number)) {
      res.set_content(depot_data(number), json);
    } else if (number == "500") {
      res.status = 500;
      res.set_content(depot_data(number), json);
    } else if (number == "200") {
      res.set_content(R"({"ERROR":"Dossier 200 is gesloten"})", json);
    } else if (number == "900") {
      res.set_content(R"({"DEPOT":900,"KEY":"k","CERTIFICAAT":"c"})", json);
    } else if (number == "901") {
      res.set_content("<html><body>Onderhoud</body></html>", "text/html");
    } else if (number == "902") {
      std::this_thread::sleep_for(std::chrono::seconds(options_.stall_seconds));
      res.set_content(depot_data(number), json);
    } else if (number == "903") {
      res.set_chunked_content_provider(json, [](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0 && !sink.write("{\"DEPOT\":\"", 10)) return false;
        if (!write_filler(sink, kHugeBytes)) return false;
        sink.done();
        return true;
      });
    } else if (number == "904") {
      res.set_content_provider(1000, json, [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("{\"DEPOT\":\"", 10);
        return false;  // closes the connection
      });
    } else if (number == "905") {
      auto body = nlohmann::json::parse(depot_data(number));
      body["ERROR"] = "ook een fout";
      res.set_content(body.dump(), json);
    } else if (number == "906") {
      res.status = 404;
      res.set_content(R"({"ERROR":"Dossier 906 is gesloten\nNieuw: \u202eexe.txt"})", json);
    } else {
      res.status = 404;
      res.set_content(nlohmann::json{{"ERROR", "Dossier " + number + " is onbekend"}}.dump(), json);
    }
  }

  void announce(const std::string& prefix, const httplib::Request& req, httplib::Response& res) const {
    const char* text = "text/plain; charset=utf-8";
    if (prefix == "conflict/") {
      res.status = 409;
      res.set_content("Dit aanmeldbericht is al ontvangen", text);
    } else if (prefix == "created/") {
      res.status = 201;
    } else if (prefix == "latin1/") {
      res.set_content("caf\xE9", "text/plain; charset=ISO-8859-1");
    } else if (prefix == "broken-utf8/") {
      res.set_content("a\xFF" "b", "text/plain");
    } else if (prefix == "truncated/") {
      res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("OK", 2);
        return false;
      });
    } else if (prefix == "huge/") {
      res.set_content_provider(kHugeBytes, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return write_filler(sink, kHugeBytes - offset);
      });
    } else if (prefix == "stall/") {
      std::this_thread::sleep_for(std::chrono::seconds(options_.stall_seconds));
      res.set_content("te laat", text);
    } else if (prefix == "echo/") {
      std::string out;
      for (const auto& [name, value] : req.headers)
        if (name.rfind("REMOTE_", 0) != 0 && name.rfind("LOCAL_", 0) != 0) out += name + ": " + value + "\n";
      res.set_content(out + "\n" + req.body, text);
    } else {
      verify(req, res);
    }
  }

  void verify(const httplib::Request& req, httplib::Response& res) const {
    const char* text = "text/plain; charset=utf-8";
    if (req.get_header_value("Content-Type") != "application/json") {
      res.status = 415;
      res.set_content("Verwacht application/json", text);
      return;
    }
    std::string bericht, signature_hex;
    try {
      auto body = nlohmann::json::parse(req.body);
      bericht = body.at("bericht").get<std::string>();
      signature_hex = body.at("signature").get<std::string>();
    } catch (const nlohmann::json::exception&) {
      res.status = 400;
      res.set_content("Ongeldig verzoek", text);
      return;
    }
    std::vector<unsigned char> signature;
    if (!hex_decode(signature_hex, signature) || !verify_pss(licensor_key_.get(), bericht, signature)) {
      res.status = 400;
      res.set_content("Ongeldige handtekening", text);
      return;
    }
    res.set_content("OK", text);
  }

  Options options_;
  std::string notary_pem_;
  Pkey licensor_key_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  Platform platform(options);
  std::unique_ptr<httplib::Server> server;
  if (!options.cert_file.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
    if (!tls->is_valid()) usage("cannot use the certificate and key");
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  platform.install(*server);
  // Each answer goes out in several small writes; with Nagle's algorithm
  // the later ones wait for the client's delayed acknowledgement, some
  // 40 ms on every request.
  server->set_tcp_nodelay(true);
  int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) usage("cannot bind to 127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);

  std::thread([seconds = options.lifetime_seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(0);
  }).detach();
  return server->listen_after_bind() ? 0 : 1;
}
