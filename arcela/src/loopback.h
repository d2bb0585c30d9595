// Whether a host name or an address is this machine: plain http is allowed
// only there.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <string>

namespace arcela {

/// "localhost" (with or without the final dot, any case), 127.0.0.0/8, ::1
/// and ::ffff:127.x.x.x, bracketed or not. A name is only a promise: the
/// address connected to is checked as well.
bool is_loopback_host(std::string host);

/// Whether a socket address of family AF_INET or AF_INET6 is a loopback
/// address; anything else is not.
bool is_loopback_address(const sockaddr* address);

/// The address as text ("10.1.2.3", "2001:db8::1"), for messages.
std::string address_text(const sockaddr* address);

}  // namespace arcela
