// A listening TCP socket for the service's listeners and the web console's:
// the host's first address that binds, non-blocking, with the port the
// system gave and the address as the logs write it. Native build only.
#pragma once
#include <cstdint>
#include <string>

namespace service {

struct ListenRules {
  bool reusePort = false;   // SO_REUSEPORT, for services that share the port
  // When set, an address of the host beyond the loopback is refused before
  // anything is bound, *error being "HOST: " and this.
  const char *onlyLoopback = nullptr;
};

// host "" is every address, port 0 any free one. Answers the socket, the
// port it got in *bound and "HOST:PORT" in *address; -1 with the reason in
// *error.
int ListenTcp(const std::string &host, uint16_t port, const ListenRules &rules, uint16_t *bound, std::string *address,
              std::string *error);

}   // namespace service
