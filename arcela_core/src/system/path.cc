/*
 * Splits, joins and tests path text by the rules of either platform, picked by the style argument,
 * without asking the system anything. prefix_length is the base: is_absolute, join and last_name
 * use it to find where a drive or share stops and names begin. The checks for device names and
 * forbidden characters take a single name and find something only in the Windows style.
 */
#include "system/path.h"

namespace arcela_core::system {

std::string_view separators(PathStyle style) { return style == PathStyle::windows ? "\\/" : "/"; }

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

char join_separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the next component of a Windows prefix, from `start` to the
// next separator (or the end).
std::size_t component_end(std::string_view path, std::size_t start) {
  std::size_t end = path.find_first_of("\\/", start);
  return end == std::string_view::npos ? path.size() : end;
}

}  // namespace

std::size_t prefix_length(std::string_view path, PathStyle style) {
  if (style != PathStyle::windows) return 0;
  if (path.starts_with("\\\\?\\")) {
    // Verbatim: taken as written, backslashes only.
    std::string_view rest = path.substr(4);
    // In "\\?\UNC\srv\share\a" the search runs on the text after the first 4 characters: the
    // server ends at 7, the share at 13, and the prefix is 4 + 13 = 17.
    if (rest.starts_with("UNC\\")) {
      std::size_t server = rest.find('\\', 4);
      if (server == std::string_view::npos) return path.size();
      std::size_t share = rest.find('\\', server + 1);
      return 4 + (share == std::string_view::npos ? rest.size() : share);
    }
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') return 6;
    std::size_t end = rest.find('\\');
    return 4 + (end == std::string_view::npos ? rest.size() : end);
  }
  if (path.size() >= 2 && is_separator(path[0], style) && is_separator(path[1], style)) {
    // Tested before the share form, which would take "." or "?" for a server's name.
    if (path.size() >= 4 && (path[2] == '.' || path[2] == '?') && is_separator(path[3], style))
      return component_end(path, 4);  // a device, "\\.\COM1"
    // In "\\srv\share\a" the server ends at 5 and the share at 11, so the prefix is 11 characters
    // long.
    std::size_t server = component_end(path, 2);
    if (server == 2 || server == path.size()) return 0;  // "\\" alone, or no share: no prefix
    return component_end(path, server + 1);
  }
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return 2;
  return 0;
}

bool is_absolute(std::string_view path, PathStyle style) {
  if (style != PathStyle::windows) return path.starts_with('/');
  std::size_t prefix = prefix_length(path, style);
  // A rooted path without a drive, such as "\work", ends here: it still depends on the current
  // drive.
  if (prefix == 0) return false;
  if (path.starts_with("\\\\")) return true;  // a share or a verbatim path has its root by itself
  return prefix < path.size() && is_separator(path[prefix], style);
}

std::string join(std::string_view folder, std::string_view name, PathStyle style) {
  if (is_absolute(name, style)) return std::string(name);
  if (style == PathStyle::windows) {
    std::size_t prefix = prefix_length(name, style);
    if (prefix > 0) return std::string(name);  // another drive's relative path ("D:x")
    if (!name.empty() && is_separator(name[0], style))
      return std::string(folder.substr(0, prefix_length(folder, style))) + std::string(name);
  }
  std::string out(folder);
  // "C:" with "a.txt" must give "C:a.txt", in the drive's current folder; a separator would move
  // it to the drive's root. A share such as "\\srv\share" is all prefix too, but its backslashes
  // rule it out here, so it does get a separator.
  bool bare_drive = style == PathStyle::windows && !folder.empty() && prefix_length(folder, style) == folder.size() &&
                    !folder.starts_with("\\\\");
  if (!out.empty() && !is_separator(out.back(), style) && !bare_drive) out += join_separator(style);
  out += name;
  return out;
}

bool is_device_name(std::string_view name, PathStyle style) {
  if (style != PathStyle::windows) return false;
  // The device is named by what comes before the first dot, spaces after
  // it ignored.
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  // Only ASCII letters are raised, so the result does not depend on the locale and UTF-8 bytes
  // pass unchanged.
  std::string upper;
  for (char c : stem) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" || upper == "CONOUT$")
    return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  std::string_view digit = std::string_view(upper).substr(3);
  // One character must be 1 to 9, so "com0" and "com10" are ordinary names. The superscript digits
  // take two bytes each in UTF-8 and are compared whole below.
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

std::optional<char> forbidden_character(std::string_view name, PathStyle style) {
  if (style != PathStyle::windows) return std::nullopt;
  // Bytes are compared as unsigned because those of non-ASCII UTF-8 text are negative where char
  // is signed, and would pass for control characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return c;
  return std::nullopt;
}

std::string_view last_name(std::string_view path, PathStyle style) {
  path.remove_prefix(prefix_length(path, style));
  std::string_view last;
  std::size_t start = 0;
  // "/work/proj/" yields "", "work", "proj" and "", and the empty parts leave "proj" as the last.
  // Start may equal the size, which gives one empty part; it then moves past the size and ends the
  // loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(separators(style), start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // The text alone cannot tell what the folder above is called, so ".." gives no name.
  return last == ".." ? std::string_view() : last;
}

}  // namespace arcela_core::system
