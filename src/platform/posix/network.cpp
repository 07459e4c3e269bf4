// Connections across the network on Linux: non-blocking sockets, a name
// looked up on a thread of its own (which owns its copies, so a connection
// closed meanwhile leaves it nothing to touch) and an address connected to
// at once, each address tried in turn,
// and TLS through openssl_tls.h on the connected socket, so that every byte
// goes through send and recv without SIGPIPE or waiting.
#include "platform/network.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/network_descriptor.h"
#include "platform/posix/openssl_tls.h"

namespace {

// The name lookup, shared by the connection and its thread.
struct Lookup {
  std::mutex lock;
  bool done = false;
  std::string host, port;
  int rc = 0;
  std::vector<sockaddr_storage> addresses;
};

enum class Stage { kLookup, kConnecting, kHandshake, kOpen, kFailed, kClosed };

struct Connection {
  bool used = false;
  Stage stage = Stage::kLookup;
  std::string host, why;
  NetFailure failure = NetFailure::kUnreachable;
  std::shared_ptr<Lookup> lookup;
  std::vector<sockaddr_storage> addresses;
  size_t next = 0;
  int fd = -1;
  TlsSession *tls = nullptr;   // null for plain TCP
};

// A connection's handle is its place here; a place is used again once its
// connection is closed. As many as the callers hold: korvel-line has one a
// modem.
std::vector<Connection> slots;

void Tell(char *why, uint32_t size, const std::string &text) {
  if (!size) return;
  std::strncpy(why, text.c_str(), size - 1);
  why[size - 1] = '\0';
}

Connection *Find(NetConnection handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= slots.size() || !slots[handle].used) return nullptr;
  return &slots[handle];
}

// getaddrinfo's answer for host and port, and the addresses it found.
int Addresses(const std::string &host, const std::string &port, int flags, std::vector<sockaddr_storage> *addresses) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  for (addrinfo *a = rc == 0 ? found : nullptr; a; a = a->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    addresses->push_back(address);
  }
  if (found) freeaddrinfo(found);
  return rc;
}

void Resolve(std::shared_ptr<Lookup> lookup) {
  std::vector<sockaddr_storage> addresses;
  int rc = Addresses(lookup->host, lookup->port, 0, &addresses);
  std::lock_guard<std::mutex> hold(lookup->lock);
  lookup->rc = rc;
  lookup->addresses.swap(addresses);
  lookup->done = true;
}

void Fail(Connection &c, const std::string &why, NetFailure failure = NetFailure::kUnreachable) {
  c.stage = Stage::kFailed;
  c.why = why;
  c.failure = failure;
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

// To the next address; Fail once none is left.
void ConnectNext(Connection &c) {
  while (c.next < c.addresses.size()) {
    const sockaddr_storage &address = c.addresses[c.next++];
    socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    c.fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      c.why = std::string("a socket: ") + std::strerror(errno);
      continue;
    }
    // A line of the call is one write and waits for its answer: holding it
    // back for the ACK of the last one only adds the far end's delayed ACK.
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c.fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 || errno == EINPROGRESS) {
      c.stage = Stage::kConnecting;
      return;
    }
    c.why = std::strerror(errno);
    close(c.fd);
    c.fd = -1;
  }
  Fail(c, c.why.empty() ? "no address" : c.why);
}

void Advance(Connection &c) {
  if (c.stage == Stage::kLookup) {
    std::lock_guard<std::mutex> hold(c.lookup->lock);
    if (!c.lookup->done) return;
    if (c.lookup->rc != 0) {
      Fail(c, gai_strerror(c.lookup->rc));
      return;
    }
    c.addresses.swap(c.lookup->addresses);
    c.lookup.reset();
    ConnectNext(c);
  }
  if (c.stage == Stage::kConnecting) {
    pollfd p{c.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      c.why = std::strerror(error);
      close(c.fd);
      c.fd = -1;
      ConnectNext(c);
      return;
    }
    if (!c.tls) {
      c.stage = Stage::kOpen;
      return;
    }
    c.stage = Stage::kHandshake;
  }
  if (c.stage == Stage::kHandshake) {
    NetState state = TlsHandshake(c.tls, c.fd, &c.why);
    if (state == NetState::kFailed) Fail(c, c.why, TlsFailure(c.tls));
    if (state == NetState::kOpen) c.stage = Stage::kOpen;
  }
}

NetConnection Connect(const NetTarget *target, char *why, uint32_t size) {
  size_t slot = 0;
  while (slot < slots.size() && slots[slot].used) ++slot;
  if (slot == slots.size()) slots.emplace_back();
  Connection &c = slots[slot];
  c = Connection{};
  c.used = true;
  c.host = target->host;
  if (target->tls) c.tls = TlsBegin(c.host, target->fingerprint);
  // An address needs no lookup, and its connect starts at once.
  const std::string port = std::to_string(target->port);
  if (Addresses(c.host, port, AI_NUMERICHOST, &c.addresses) == 0) {
    ConnectNext(c);
    return static_cast<NetConnection>(slot);
  }
  c.lookup = std::make_shared<Lookup>();
  c.lookup->host = c.host;
  c.lookup->port = port;
  try {
    std::thread(Resolve, c.lookup).detach();
  } catch (const std::system_error &) {   // no thread to be had: no exception leaves the library
    if (c.tls) TlsEnd(c.tls);
    c = Connection{};
    Tell(why, size, "no thread for the name lookup");
    return kNoConnection;
  }
  return static_cast<NetConnection>(slot);
}

NetState Poll(NetConnection handle, char *why, uint32_t size) {
  Connection *c = Find(handle);
  if (!c) {
    Tell(why, size, "no such connection");
    return NetState::kFailed;
  }
  Advance(*c);
  switch (c->stage) {
    case Stage::kOpen: return NetState::kOpen;
    case Stage::kClosed: return NetState::kClosed;
    case Stage::kFailed: Tell(why, size, c->why); return NetState::kFailed;
    default: return NetState::kReaching;
  }
}

int32_t Send(NetConnection handle, const void *data, uint32_t length) {
  Connection *c = Find(handle);
  if (!c || c->stage != Stage::kOpen) return -1;
  if (!c->tls) {
    ssize_t n = send(c->fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Fail(*c, std::strerror(errno));
    return -1;
  }
  int32_t taken = TlsSend(c->tls, c->fd, data, length, &c->why);
  if (taken < 0) Fail(*c, c->why);
  return taken;
}

int32_t Receive(NetConnection handle, void *data, uint32_t size) {
  Connection *c = Find(handle);
  if (!c || c->stage != Stage::kOpen) return -1;
  if (!c->tls) {
    ssize_t n = recv(c->fd, data, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<int32_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n == 0)
      c->stage = Stage::kClosed;
    else
      Fail(*c, std::strerror(errno));
    return -1;
  }
  uint32_t received = 0;
  NetState state = TlsReceive(c->tls, c->fd, data, size, &received, &c->why);
  if (state == NetState::kOpen) return static_cast<int32_t>(received);
  if (state == NetState::kClosed) c->stage = Stage::kClosed;
  if (state == NetState::kFailed) Fail(*c, c->why);
  return -1;
}

NetFailure Failure(NetConnection handle) {
  Connection *c = Find(handle);
  return c && c->stage == Stage::kFailed ? c->failure : NetFailure::kUnreachable;
}

// The session's end goes out if the socket takes it at once; nothing waits.
void Close(NetConnection handle) {
  Connection *c = Find(handle);
  if (!c) return;
  if (c->tls) {
    if (c->stage == Stage::kOpen && c->fd >= 0) TlsShutdown(c->tls, c->fd);
    TlsEnd(c->tls);
  }
  if (c->fd >= 0) close(c->fd);
  *c = Connection{};
}

}   // namespace

int NetDescriptor(NetConnection handle, short *events) {
  Connection *c = Find(handle);
  if (!c || c->fd < 0 || c->stage == Stage::kLookup || c->stage == Stage::kFailed) return -1;
  *events = c->stage == Stage::kConnecting || (c->tls && TlsSealedWaiting(c->tls)) ? POLLOUT : POLLIN;
  if (c->stage != Stage::kConnecting) *events |= POLLIN;
  return c->fd;
}

const NetworkSeam &SystemNetwork() {
  static const NetworkSeam seam = {Connect, Poll, Send, Receive, Close, Failure};
  return seam;
}
