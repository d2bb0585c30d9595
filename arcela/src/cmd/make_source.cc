#include "cmd/make_source.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "json.h"
#include "stream/file.h"
#include "system/file.h"
#include "system/path.h"

namespace fs = std::filesystem;

namespace arcela::cmd::make {

using arcela_core::fail;
using arcela_core::stream::FileLook;

namespace {

bool climbs(const std::string& path) {
  namespace system = arcela_core::system;
  std::size_t start = system::prefix_length(path, system::kNativeStyle);
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !system::is_separator(path[end], system::kNativeStyle)) ++end;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Whether `folder` is `root` or lies below it, by device and inode: another
// spelling, a link or a bind mount leads to the same answer.
bool lies_within(const fs::path& folder, const fs::path& root) {
  auto resolved = arcela_core::system::resolved_path(folder);
  FileLook root_look = arcela_core::stream::look_at(root);
  if (!resolved || !root_look.ok()) return false;
  fs::path at = *resolved;
  for (;;) {
    if (root_look.same_file(arcela_core::stream::look_at(at))) return true;
    if (!at.has_relative_path()) return false;
    at = at.parent_path();
  }
}

// A few bytes of an open file, read where they lie; nothing when the file
// is shorter.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> bytes_at(int fd, std::uint64_t offset) {
  std::array<std::uint8_t, N> bytes{};
  auto got = arcela_core::system::read_at(fd, bytes, offset);
  if (!got || *got != N) return std::nullopt;
  return bytes;
}

std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The archive as the ZIP writer makes it: the first local header stored,
// version 1.0, no flag but UTF-8 and no extra field; the end record without
// a comment; the first central header made on Unix 6.3 with mode 0100755
// and the local header's date and time. A ZIP made by another tool differs
// in one of these.
bool is_our_archive(int fd, std::uint64_t size) {
  constexpr std::uint64_t kEnd = 22, kLocator = 20;
  if (size < 30 + kEnd) return false;
  auto local = bytes_at<30>(fd, 0);
  auto end = bytes_at<kEnd>(fd, size - kEnd);
  if (!local || !end) return false;
  auto field = [](const auto& bytes, std::size_t at, std::size_t n) {
    return little_endian(std::span(bytes).subspan(at, n));
  };
  if (field(*local, 0, 4) != 0x04034b50 || field(*local, 4, 2) != 10 || (field(*local, 6, 2) & ~0x0800u) != 0 ||
      field(*local, 8, 2) != 0 || field(*local, 28, 2) != 0)
    return false;
  if (field(*end, 0, 4) != 0x06054b50 || field(*end, 20, 2) != 0) return false;
  std::uint64_t central = field(*end, 16, 4);
  if (central == 0xFFFFFFFF) {  // past 4 GiB: the ZIP64 end record says where
    if (size < kEnd + kLocator) return false;
    auto locator = bytes_at<kLocator>(fd, size - kEnd - kLocator);
    if (!locator || field(*locator, 0, 4) != 0x07064b50) return false;
    auto end64 = bytes_at<56>(fd, field(*locator, 8, 8));
    if (!end64 || field(*end64, 0, 4) != 0x06064b50) return false;
    central = field(*end64, 48, 8);
  }
  auto header = bytes_at<46>(fd, central);
  return header && field(*header, 0, 4) == 0x02014b50 && field(*header, 4, 2) == ((3u << 8) | 63) &&
         field(*header, 10, 2) == 0 && field(*header, 12, 4) == field(*local, 10, 4) &&
         field(*header, 38, 4) == (0100755u << 16);
}

// The depot object: its header's plaintext size S gives its whole length,
// 32 + S + 16 per MiB begun.
bool is_our_object(int fd, std::uint64_t size) {
  auto header = bytes_at<8>(fd, 0);
  if (!header) return false;
  std::uint64_t plain = little_endian(*header);
  constexpr std::uint64_t kChunk = 1 << 20;
  if (plain > size) return false;
  return size == 32 + plain + 16 * ((plain + kChunk - 1) / kChunk);
}

bool starts_with(int fd, std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size());
  auto got = arcela_core::system::read_at(fd, bytes, 0);
  return got && *got == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin());
}

const char* output_word(Output kind) {
  switch (kind) {
    case Output::archive: return "archief";
    case Output::object: return "depotobject";
    case Output::list: return "bestandenlijst";
    case Output::announcement: return "aanmeldbericht";
  }
  return "";
}

}  // namespace

fs::path resolve_source(const fs::path& source) {
  if (!climbs(arcela_core::system::path_text(source))) return source;
  auto resolved = arcela_core::system::resolved_path(source);
  return resolved ? *resolved : source;
}

bool is_deposit_output(const fs::path& path, Output kind, std::string_view base_name) {
  if (FileLook look = arcela_core::stream::look_at(path); look.link || !look.is_file()) return false;
  auto file = arcela_core::stream::FileReader::open(path);
  if (!file) return false;
  auto look = arcela_core::system::look(file->fd());
  if (!look) return false;
  switch (kind) {
    case Output::archive: return is_our_archive(file->fd(), look->size);
    case Output::object: return is_our_object(file->fd(), look->size);
    case Output::list: return starts_with(file->fd(), "folder,file,size,hash\n");
    case Output::announcement: {
      std::string start = "{\n  \"BASE_NAME\": ";
      json::append_quoted(start, base_name);
      start += ",\n  \"CERTIFICAAT\": \"";
      return starts_with(file->fd(), start);
    }
  }
  return false;
}

arcela_core::Result<std::vector<FileLook>> outputs_in_source(const OutputPaths& outputs, const fs::path& source,
                                                             std::string_view base_name) {
  std::vector<FileLook> own;
  const std::pair<const fs::path*, Output> each[] = {{&outputs.archive, Output::archive},
                                                     {&outputs.object, Output::object},
                                                     {&outputs.list, Output::list},
                                                     {&outputs.announcement, Output::announcement}};
  for (const auto& [path, kind] : each) {
    FileLook look = arcela_core::stream::look_at(*path);
    // Nothing there, or a folder, which no output replaces (it is refused
    // when the output is created).
    if ((!look.ok() && !look.link) || look.is_folder()) continue;
    fs::path folder = path->parent_path();
    if (!lies_within(folder.empty() ? arcela_core::system::native_path(".") : folder, source)) continue;
    if (!is_deposit_output(*path, kind, base_name))
      return fail(
          fmt::format("Uitvoerbestand '{}' zou een bestand van de bronmap vervangen: het is geen {} van een "
                      "eerder depot",
                      arcela_core::system::path_text(*path), output_word(kind)));
    if (std::ranges::none_of(own, [&](const FileLook& other) { return other.same_file(look); })) own.push_back(look);
  }
  return own;
}

}  // namespace arcela::cmd::make
