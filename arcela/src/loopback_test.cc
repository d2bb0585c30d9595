/*
 * Checks detection and text form on socket addresses built from literals, without connecting. Each
 * table row is parsed by address_of and printed back by address_text, so a literal has to be
 * spelled the way inet_ntop prints it.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace arcela {
namespace {

// The address libcurl hands over before it connects, from its text form.
sockaddr_storage address_of(const std::string& text) {
  // Large enough and aligned for either family; both pointers below view these same bytes.
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
    v6->sin6_family = AF_INET6;
  }
  return storage;
}

TEST(Loopback, TheAddressConnectedToDecidesNotItsName) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},      {"127.255.3.4", true},   {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.1.2.3", false},   {"0.0.0.0", false},
      {"128.0.0.1", false},     {"::", false},           {"::ffff:10.1.2.3", false},
      {"2001:db8::1", false},   {"::127.0.0.1", false},
  };
  for (const auto& [text, loopback] : cases) {
    sockaddr_storage address = address_of(text);
    EXPECT_EQ(is_loopback_address(reinterpret_cast<sockaddr*>(&address)), loopback) << text;
    EXPECT_EQ(address_text(reinterpret_cast<sockaddr*>(&address)), text);
  }
  sockaddr unix_socket{};
  unix_socket.sa_family = AF_UNIX;
  EXPECT_FALSE(is_loopback_address(&unix_socket));
}

}  // namespace
}  // namespace arcela
