// Listening sockets, bound to the first of the host's addresses that takes
// them.
#include "service/net/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/net/address_text.h"

namespace service {

namespace {

bool IsLoopback(const sockaddr *a) {
  if (a->sa_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr) >> 24) == 127;
  return a->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr);
}

}   // namespace

int ListenTcp(const std::string &host, uint16_t port, const ListenRules &rules, uint16_t *bound, std::string *address,
              std::string *error) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    *error = host + ": " + gai_strerror(rc);
    return -1;
  }
  if (rules.onlyLoopback) {
    for (addrinfo *a = found; a; a = a->ai_next) {
      if (IsLoopback(a->ai_addr)) continue;
      *error = host + ": " + rules.onlyLoopback;
      freeaddrinfo(found);
      return -1;
    }
  }
  int listenFd = -1;
  for (addrinfo *a = found; a && listenFd < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    int on = 1;
    // Both options must be set before bind to count there; the chain stops at the first failure,
    // leaving its errno for the message.
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        (!rules.reusePort || setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0) &&
        bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      listenFd = fd;
    } else {
      *error = host + ":" + service + ": " + std::strerror(errno);
      // Closed only after errno was read, since close may change it. A later address may still
      // succeed, so *error can hold text on success.
      if (fd >= 0) close(fd);
    }
  }
  freeaddrinfo(found);
  if (listenFd < 0) return -1;
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  // With port 0 the system picks the port at bind, so it is read back from the socket.
  getsockname(listenFd, reinterpret_cast<sockaddr *>(&at), &length);
  *bound = ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&at)->sin6_port
                                          : reinterpret_cast<sockaddr_in *>(&at)->sin_port);
  *address = AddressText(reinterpret_cast<const sockaddr *>(&at), length);
  return listenFd;
}

}   // namespace service
