// A port on a TCP socket, the serial port of a PC emulator that connects to
// a socket: one connection at a time is the cable, its accept the port
// opened (DTR up) and its end the port closed (DTR down); a second
// connection meanwhile is closed at once. A socket carries no speed.
#include "tools/korvel-line/tcp_port.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "service/net/address_text.h"

namespace {

struct TcpPort final : Port {
  explicit TcpPort(PortEvents &events) : events(events) {}
  ~TcpPort() override;

  const std::string &Where() const override { return address; }
  bool IsOpen() const override { return connection >= 0; }
  bool Speed(uint32_t *) const override { return false; }
  void Watch(std::vector<pollfd> *fds, bool writing) const override;
  bool Serve(const pollfd *polled) override;
  ssize_t Write(const char *bytes, size_t count) override { return write(connection, bytes, count); }

  PortEvents &events;
  std::string address;   // where it listens
  int listener = -1;
  int connection = -1;   // while a program has the port open
};

// Listens at the link's host and port; the address it got is where
// programs reach the port.
bool Listen(TcpPort &port, const LineLink &link, std::string *error) {
  const std::string what = link.path + ": ";
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  const char *host = link.host.empty() ? nullptr : link.host.c_str();   // every address
  int rc = getaddrinfo(host, std::to_string(link.port).c_str(), &hints, &found);
  if (rc != 0) {
    *error = what + gai_strerror(rc);
    return false;
  }
  port.listener = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  int on = 1;
  bool ok = port.listener >= 0 && setsockopt(port.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(port.listener, found->ai_addr, found->ai_addrlen) == 0 && listen(port.listener, 4) == 0;
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ok = ok && getsockname(port.listener, reinterpret_cast<sockaddr *>(&bound), &length) == 0;
  if (!ok) {
    *error = what + std::strerror(errno);
    return false;
  }
  port.address = service::AddressText(reinterpret_cast<const sockaddr *>(&bound), length);
  return true;
}

// What the program sent. False at the end of the connection.
bool ReadConnection(TcpPort &port) {
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = read(port.connection, buffer, sizeof buffer)) > 0) port.events.Received(buffer, static_cast<size_t>(n));
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// A connection: the port opened, unless one is open already.
void Accept(TcpPort &port) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  int fd;
  while ((fd = accept4(port.listener, reinterpret_cast<sockaddr *>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC)) >=
         0) {
    std::string peer = service::AddressText(reinterpret_cast<const sockaddr *>(&from), length);
    length = sizeof from;
    if (port.IsOpen()) {
      close(fd);
      port.events.Note("refused a second connection, from " + peer);
      continue;
    }
    port.connection = fd;
    port.events.Connected();
    port.events.Opened("opened, a connection from " + peer);
  }
}

// The connection ended: the port closed, and DTR with it.
void ConnectionClosed(TcpPort &port) {
  close(port.connection);
  port.connection = -1;
  port.events.Closed();
}

TcpPort::~TcpPort() {
  if (connection >= 0) close(connection);
  if (listener >= 0) close(listener);
}

void TcpPort::Watch(std::vector<pollfd> *fds, bool writing) const {
  fds->push_back({connection, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0});
  fds->push_back({listener, POLLIN, 0});
}

// The connection's end before a new one, which then finds the port closed.
bool TcpPort::Serve(const pollfd *polled) {
  if (polled[0].revents != 0 && !ReadConnection(*this)) ConnectionClosed(*this);
  if (polled[1].revents != 0) Accept(*this);
  return true;
}

}   // namespace

std::unique_ptr<Port> OpenTcpPort(const LineLink &link, PortEvents &events, std::string *error) {
  auto port = std::make_unique<TcpPort>(events);
  if (!Listen(*port, link, error)) return nullptr;
  return port;
}
