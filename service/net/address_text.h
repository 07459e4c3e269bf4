// A socket's address as people write it: the numeric host and port, the
// host in brackets when it has colons ("127.0.0.1:5000", "[::1]:5000"), for
// the logs and the ready files of the service and of korvel-line.
#pragma once
#include <sys/socket.h>

#include <string>

namespace service {

// HOST:PORT of the address, or "?" when it has none (AF_UNSPEC).
std::string AddressText(const sockaddr *address, socklen_t length);

}   // namespace service
