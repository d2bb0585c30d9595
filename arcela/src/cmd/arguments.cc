/*
 * Turns the global arguments into what commands work with: platform URLs, input and output paths,
 * a thread count and the run banner. The checks let a command refuse a bad host or output name
 * before it starts its work, and they return errors that name the offending value. Two pieces of
 * state last for the whole process: the remembered command line, which must be set before banner()
 * is called or its Commando line stays empty, and the thread count, which is fixed at first use.
 */
#include "cmd/arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/progress.h"
#include "base/text.h"
#include "loopback.h"
#include "stream/file_look.h"
#include "stream/output_file.h"
#include "system/path.h"
#include "system/process.h"
#include "version.h"

namespace fs = std::filesystem;

namespace arcela::cmd {

namespace {

// A function-local static is constructed at first use, so it does not depend on the initialization
// order of other files. No lock guards it.
std::vector<std::string>& process_arguments() {
  static std::vector<std::string> argv;
  return argv;
}

std::string local_time(const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  // strftime returns 0 when the text does not fit, which gives an empty string. The banner's
  // pattern needs 19 of the 64 bytes.
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}

// "https://h:44721": a scheme and an authority with no path at all, which
// joined verbatim with "api/v1/" could never form a URL.
bool is_scheme_and_authority(std::string_view host) {
  std::size_t colon = host.find("://");
  // Position 0 means an empty scheme, as in "://h"; rejecting it here also keeps scheme[0] below
  // within bounds.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view scheme = host.substr(0, colon), authority = host.substr(colon + 3);
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme[0])) return false;
  for (char c : scheme)
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return !authority.empty() && authority.find_first_of("/?#") == std::string_view::npos;
}

}  // namespace

unsigned threads_for(const char* setting, unsigned cores) {
  constexpr unsigned kMax = 64;
  // A core count of 0 becomes 1 and 20 becomes 12. An explicit setting is not held to this: "32"
  // gives 32 threads on any machine.
  const unsigned usable = std::clamp(cores, 1u, kMaxDefaultThreads);
  if (!setting) return usable;
  std::string_view text = setting;
  unsigned n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars skips no white space and takes no minus sign for an unsigned number, so "", " 8"
  // and "-1" are errors, as is overflow. The end check catches trailing text such as "8x".
  if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > kMax) return usable;
  return n;
}

unsigned thread_setting() {
  static const unsigned threads = threads_for(std::getenv("ARCELA_THREADS"), arcela_core::system::usable_cores());
  return threads;
}

void set_process_arguments(std::vector<std::string> argv) { process_arguments() = std::move(argv); }

std::string banner(const Arguments& args) {
  using arcela_core::progress::outside;
  // An argument may be a name a shell glob expanded, the host a variable's.
  std::string commando;
  for (const std::string& arg : process_arguments()) {
    if (!commando.empty()) commando += ' ';
    commando += outside(arg);
  }
  // Five lines of text and the empty line after them make up the six.
  return fmt::format("arcela v{} {}\nTijd: {}\nCommando: {}\nServer: {}\nPlatform: {}\n\n", kVersion, maker_notice(),
                     local_time("%d-%m-%Y %H:%M:%S"), commando, outside(args.host), build_platform());
}

std::string Arguments::get_url(const std::vector<std::string>& segments) const {
  std::string url = host;
  if (is_scheme_and_authority(host)) url += '/';
  url += "api/v1/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) url += '/';
    url += segments[i];
  }
  return url;
}

arcela_core::Status check_host(std::string_view host, std::string_view origin) {
  using arcela_core::progress::outside;
  auto refuse = [&](const std::string& why) {
    return arcela_core::fail(fmt::format("{} '{}': {}", origin, outside(host), why));
  };
  // The trimmed text is only suggested in the message; the host is never corrected silently.
  if (std::string_view trimmed = arcela_core::trim_white_space(host); trimmed != host)
    return refuse(fmt::format("spaties of regeleinden om de URL heen horen er niet bij; bedoeld is wellicht '{}'",
                              outside(trimmed)));
  std::size_t colon = host.find("://");
  if (colon == std::string_view::npos || colon == 0)
    return refuse(fmt::format("dit is geen URL (zoals '{}')", kDefaultHost));
  std::string scheme(host.substr(0, colon));
  // The cast is needed because tolower is undefined for negative char values. Only this copy is
  // lowered, so messages show the scheme as it was typed.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https" && scheme != "http")
    return refuse(fmt::format("alleen https:// wordt ondersteund (en http:// naar deze machine), niet '{}://'",
                              outside(host.substr(0, colon))));
  // The authority: user information, then the name, bracketed for an IPv6
  // address, then the port.
  std::string_view authority = host.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view name = authority;
  // An IPv6 address contains colons itself: "[::1]:8080" must yield "[::1]", where cutting at the
  // first colon would leave "[".
  if (name.starts_with('[')) {
    std::size_t close = name.find(']');
    if (close != std::string_view::npos) name = name.substr(0, close + 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  if (name.empty()) return refuse(fmt::format("dit is geen URL (zoals '{}')", kDefaultHost));
  if (scheme == "http" && !is_loopback_host(std::string(name)))
    return refuse(
        fmt::format("Refusing plain http:// for host '{}': the platform must be reached over https:// "
                    "(plain http is only allowed for localhost)",
                    outside(name)));
  return {};
}

// The qualified name is required, since inside the class check_host finds this member and hides
// the free function.
arcela_core::Status Arguments::check_host() const { return arcela::cmd::check_host(host, host_origin); }

std::optional<std::string> last_name(const fs::path& path) {
  std::string text = arcela_core::system::path_text(path);
  std::string_view name = arcela_core::last_name(text);
  if (name.empty()) return std::nullopt;
  // Copied because the view points into the local text, which is gone after the return.
  return std::string(name);
}

Result<std::string> Arguments::get_basename(const fs::path& folder) {
  std::error_code error;
  // status() follows symbolic links, so a link to a folder is accepted and the result is the
  // link's own name.
  fs::file_status status = fs::status(folder, error);
  std::string text = arcela_core::system::path_text(folder);
  if (error) return arcela_core::fail("Directory does not exist: " + text);
  if (!fs::is_directory(status)) return arcela_core::fail("Path must be a directory: " + text);
  auto name = last_name(folder);
  if (!name) return arcela_core::fail("Unable to derive base name from folder: " + text);
  if (!arcela_core::is_valid_utf8(*name) || name->empty()) return arcela_core::fail("Directory name is empty: " + text);
  return *name;
}

arcela_core::Status check_output_folder(const fs::path& file) {
  auto probe = arcela_core::stream::OutputFile::create(file);
  if (probe) return {};  // dropped: nothing shows
  using arcela_core::system::path_text;
  // Looked at only after the probe has failed, to decide whether the message should blame the file
  // name or its folder.
  if (arcela_core::stream::look_at(file).is_folder())
    return arcela_core::fail(probe.error().about(fmt::format("Uitvoerbestand '{}'", path_text(file))));
  fs::path folder = file.parent_path();
  // A bare name such as "out.zip" has an empty parent path, which is shown as the current folder.
  if (folder.empty()) folder = arcela_core::system::native_path(".");
  return arcela_core::fail(probe.error().about(fmt::format("Map '{}'", path_text(folder))));
}

fs::path Arguments::get_input_file(std::string_view name) const {
  return input_folder / arcela_core::system::native_path(name);
}

fs::path Arguments::get_output_file(std::string_view name) const {
  return output_folder / arcela_core::system::native_path(name);
}

arcela_core::Status Arguments::check_output_name(std::string_view name) const {
  namespace system = arcela_core::system;
  // Only the last component is judged, so "sub/aux.zip" is tested as "aux.zip", while the message
  // shows the full output path.
  std::string_view last = system::last_name(name);
  std::string subject = fmt::format("Uitvoerbestand '{}'", system::path_text(get_output_file(name)));
  if (system::is_device_name(last))
    return arcela_core::fail(
        arcela_core::Error("de naam van een apparaat van Windows (zoals AUX, CON, NUL, PRN, COM1 of LPT1), geen bestand")
            .about(subject));
  if (auto c = system::forbidden_character(last))
    return arcela_core::fail(
        arcela_core::Error(fmt::format("Windows staat het teken '{}' niet toe in een naam",
                                       arcela_core::progress::outside(std::string(1, *c))))
            .about(subject));
  return {};
}

}  // namespace arcela::cmd
