// A socket's address as numeric HOST:PORT.
#include "service/net/address_text.h"

#include <netdb.h>

#include <cstring>

namespace service {

std::string AddressText(const sockaddr *address, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  // The numeric flags keep this from asking a name server, which could hold up whoever logs the
  // address.
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  // Without brackets an IPv6 host's last colon could not be told from the port's.
  return std::strchr(host, ':') ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

}   // namespace service
