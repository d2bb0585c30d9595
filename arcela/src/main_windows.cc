// The Windows entry: the command line comes in UTF-16 (wmain, linked with
// -municode) and goes on as UTF-8, so names outside the code page survive.
#include <windows.h>

#include <openssl/crypto.h>

#include <system_error>

#include "base/error.h"
#include "interrupt.h"
#include "main.h"

namespace {

std::string utf8(const wchar_t* text) {
  int length = static_cast<int>(wcslen(text));
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

// The C runtime here has no stream that could keep a failed write to itself
// (console_windows.cc): {fmt} throws on it instead, and the run ends as the
// Linux build's ends at its exit check.
int wmain(int argc, wchar_t** argv) {
  // OpenSSL reads no configuration file, before anything else uses it: the
  // file it would read is at a path fixed when it was built, a folder on the
  // current drive that any user of the machine can make, and a configuration
  // there can load a DLL into this process beside a private key.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    arcela::write_to_standard_error("Error: OpenSSL could not be initialised\n");
    return 1;
  }
  try {
    return arcela::run_process([&] {
      std::vector<std::string> args;
      args.reserve(static_cast<std::size_t>(argc));
      for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
      return args;
    });
  } catch (const std::system_error& failure) {
    arcela_core::Error error = arcela_core::Error::from_errno(failure.code().value()).wrap("failed printing to stdout");
    arcela::write_to_standard_error("Error: " + error.report() + "\n");
    return 1;
  }
}
