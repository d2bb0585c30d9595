// The character sets a reply is likely to name, by their Windows code pages.
// What a code page cannot decode becomes what the system puts there (U+FFFD
// for most), not one U+FFFD per byte as iconv gives on Linux.
#include "charset.h"

#include <windows.h>

#include <utility>

namespace arcela {

namespace {

constexpr std::pair<std::string_view, UINT> kCodePages[] = {
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258}, {"cp1250", 1250},       {"cp1251", 1251},       {"cp1252", 1252},
    {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"latin-9", 28605},     {"koi8-r", 20866},
    {"koi8-u", 21866},      {"ibm437", 437},        {"cp437", 437},         {"ibm850", 850},
    {"cp850", 850},         {"ibm866", 866},        {"cp866", 866},         {"macintosh", 10000},
    {"shift_jis", 932},     {"sjis", 932},          {"windows-31j", 932},   {"cp932", 932},
    {"euc-jp", 20932},      {"gb2312", 936},        {"gbk", 936},           {"cp936", 936},
    {"gb18030", 54936},     {"big5", 950},          {"euc-kr", 949},        {"ks_c_5601-1987", 949},
};

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  UINT code_page = 0;
  for (const auto& [name, page] : kCodePages)
    if (name == charset) code_page = page;
  if (code_page == 0) return std::nullopt;
  if (bytes.empty()) return std::string();
  int size = static_cast<int>(bytes.size());
  int wide_size = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), wide_size);
  int out_size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(out_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, out.data(), out_size, nullptr, nullptr);
  return out;
}

}  // namespace arcela
