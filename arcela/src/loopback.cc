/*
 * Decides whether a host text or a socket address is loopback, and renders addresses for messages.
 * Host texts other than the two localhost spellings are parsed to binary, so both checks end in
 * the same pair of range tests, one for each address family. No name is resolved.
 */
#include "loopback.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace arcela {

namespace {

bool is_loopback_v4(in_addr v4) { return (ntohl(v4.s_addr) >> 24) == 127; }

bool is_loopback_v6(const in6_addr& v6) {
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // ::ffff:127.x.x.x, the IPv4 loopback range written as IPv6.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

bool is_loopback_host(std::string host) {
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return is_loopback_v4(v4);
  // inet_pton takes no brackets, so "[::1]" is cut to "::1" first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && is_loopback_v6(v6);
}

bool is_loopback_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) return is_loopback_v4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family == AF_INET6) return is_loopback_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address->sa_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  if (address->sa_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (!raw || !inet_ntop(address->sa_family, raw, text, sizeof text)) return "an address of another kind";
  return text;
}

}  // namespace arcela
