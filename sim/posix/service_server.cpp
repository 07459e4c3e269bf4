// The registration service over TCP. Each connection gets a service of its
// own and a row in the store from the moment it is accepted, written again
// when its card is done (before the ACK that tells the caller so) and when
// it ends; a server killed in between leaves the call partial. Sockets are
// non-blocking and one poll serves them all; a caller that floods, talks
// without end or falls silent loses its own call and nothing else.
#include "service_server.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "address_text.h"
#include "platform/posix/monotonic.h"
#include "store.h"

namespace sim {

namespace {

constexpr uint64_t kRefusedMs = 2000;   // how long a refused caller gets to hang up

// One connection: the service's link to its caller.
struct Call final : FarEndLink {
  int fd = -1;
  int number = 0;              // calls accepted so far, this one included
  std::string peer;
  int64_t id = -1;             // its row in the store
  RegistrationService service;
  std::string out;             // answers not yet written
  bool hungUp = false;         // the service dropped the line
  bool done = false;           // closed; goes at the end of the round
  uint64_t lastActive = 0;
  size_t heard = 0;
  const char *why = "";        // why the call ended, for the log

  void Send(std::string_view bytes) override { out.append(bytes); }
  void HangUp() override { hungUp = true; }
};

const char *OutcomeName(Outcome outcome) { return outcome == Outcome::kComplete ? "complete" : "partial"; }

}  // namespace

struct Server {
  ServerOptions options;
  int listenFd = -1;
  uint16_t port = 0;
  Store *store = nullptr;
  std::list<std::unique_ptr<Call>> calls;   // a list: each call's link must stay put
  int accepted = 0;
  // Callers told BUSY, read until they hang up: closing on bytes unread
  // would reset the line and could lose the BUSY on its way.
  std::vector<std::pair<int, uint64_t>> refused;   // socket, when told
};

namespace {

void Log(const Server *server, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Log(const Server *server, const char *format, ...) {
  if (!server->options.log) return;
  va_list args;
  va_start(args, format);
  std::string line = "korvel-service: ";
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  line += text;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

void Stored(Server *server, Call *call, const CallRecord &record) {
  if (UpdateCall(server->store, call->id, record))
    Log(server, "call %d: not stored: %s", call->number, StoreError(server->store));
  Log(server, "call %d from %s: %s, customer %s, %d blocks, %d NAKs, %zu bytes of card, %zu heard, %llu ms (%s)",
      call->number, call->peer.c_str(), OutcomeName(record.outcome),
      record.customer.empty() ? "-" : record.customer.c_str(), record.blocks, record.naks, record.data.size(),
      call->heard, static_cast<unsigned long long>(record.ended - record.started),
      record.hungUp ? "the service hung up" : call->why);
}

bool CardDone(Server *server, Call *call, const CallRecord &record) {
  if (UpdateCall(server->store, call->id, record) == 0) return true;
  Log(server, "call %d: card not stored, not acknowledged: %s", call->number, StoreError(server->store));
  return false;
}

// Writes what waits; answers false when the line is gone.
bool Flush(Call *call, uint64_t now) {
  while (!call->out.empty()) {
    ssize_t n = send(call->fd, call->out.data(), call->out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    call->out.erase(0, static_cast<size_t>(n));
    call->lastActive = now;
  }
  return true;
}

// Ends the call from the caller's side (unless the service hung up first)
// and closes its socket.
void End(Call *call, const char *why, uint64_t now) {
  if (call->done) return;
  call->why = why;
  call->service.Ended(now);
  close(call->fd);
  call->done = true;
}

void Accept(Server *server, uint64_t now) {
  for (;;) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    int fd = accept4(server->listenFd, reinterpret_cast<sockaddr *>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string peer = AddressText(reinterpret_cast<const sockaddr *>(&addr), length);
    if (static_cast<int>(server->calls.size()) >= server->options.maxCalls) {
      // The socket is new and empty: four bytes always fit.
      send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      server->refused.emplace_back(fd, now);
      Log(server, "call from %s refused: %d calls going on", peer.c_str(), server->options.maxCalls);
      continue;
    }
    auto call = std::make_unique<Call>();
    call->fd = fd;
    call->number = ++server->accepted;
    call->peer = peer;
    call->lastActive = now;
    CallRecord begun;
    begun.started = now;
    call->id = OpenCall(server->store, begun);
    if (call->id < 0) {
      Log(server, "call %d from %s dropped: %s", call->number, peer.c_str(), StoreError(server->store));
      close(fd);
      continue;
    }
    Call *c = call.get();
    c->service.Config() = server->options.service;
    c->service.OnCallEnded([server, c](const CallRecord &record) { Stored(server, c, record); });
    c->service.OnCardDone([server, c](const CallRecord &record) { return CardDone(server, c, record); });
    c->service.Answer(*c, now);
    server->calls.push_back(std::move(call));
  }
}

// Reads what a refused caller still sends; closes its socket once it hung up.
bool Drained(int fd) {
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  close(fd);
  return true;
}

void Read(Server *server, Call *call, uint64_t now) {
  uint8_t buffer[4096];
  ssize_t n = recv(call->fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    End(call, n == 0 ? "the caller hung up" : "the line broke", now);
    return;
  }
  call->lastActive = now;
  for (ssize_t i = 0; i < n && !call->hungUp; ++i) {
    if (++call->heard > server->options.maxCallBytes) {
      End(call, "more than a card's worth of bytes", now);
      return;
    }
    call->service.Receive(buffer[i], now);
  }
}

// Moves every call on to now: due answers out, hung-up and idle calls
// closed. Answers the poll time-out until the next thing due, in ms.
int Tend(Server *server, uint64_t now) {
  uint64_t next = now + 200;   // the stop flag is looked at this often at least
  for (auto &owned : server->calls) {
    Call *call = owned.get();
    if (call->done) continue;
    call->service.Advance(now);
    if (!Flush(call, now)) {
      End(call, "the line broke", now);
    } else if (call->hungUp) {
      close(call->fd);
      call->done = true;
    } else if (now - call->lastActive >= server->options.idleMs) {
      End(call, "idle too long", now);
    } else {
      next = std::min({next, call->service.NextEvent(), call->lastActive + server->options.idleMs});
    }
  }
  server->calls.remove_if([](const std::unique_ptr<Call> &call) { return call->done; });
  std::erase_if(server->refused, [now](const std::pair<int, uint64_t> &r) {
    if (now - r.second < kRefusedMs) return false;
    close(r.first);
    return true;
  });
  for (const auto &r : server->refused) next = std::min(next, r.second + kRefusedMs);
  return static_cast<int>(next > now ? next - now : 0);
}

}  // namespace

Server *OpenServer(const ServerOptions &options, std::string *error) {
  auto server = std::make_unique<Server>();
  server->options = options;
  server->store = OpenStore(options.db, error);
  if (!server->store) return nullptr;

  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  std::string port = std::to_string(options.port);
  int rc = getaddrinfo(options.host.empty() ? nullptr : options.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = options.host + ": " + gai_strerror(rc);
    CloseServer(server.release());
    return nullptr;
  }
  for (addrinfo *a = found; a && server->listenFd < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    int on = 1;
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      server->listenFd = fd;
    } else {
      *error = options.host + ":" + port + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
    }
  }
  freeaddrinfo(found);
  if (server->listenFd < 0) {
    CloseServer(server.release());
    return nullptr;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(server->listenFd, reinterpret_cast<sockaddr *>(&bound), &length);
  server->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
  return server.release();
}

uint16_t ServerPort(const Server *server) { return server->port; }

int RunServer(Server *server, const std::atomic<bool> *stop) {
  std::vector<pollfd> fds;
  std::vector<Call *> polled;
  int timeout = 0;
  while (!stop->load()) {
    fds.assign(1, pollfd{server->listenFd, POLLIN, 0});
    polled.clear();
    for (auto &call : server->calls) {
      fds.push_back({call->fd, static_cast<short>(POLLIN | (call->out.empty() ? 0 : POLLOUT)), 0});
      polled.push_back(call.get());
    }
    for (const auto &r : server->refused) fds.push_back({r.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;
    uint64_t now = NowMs();
    for (size_t i = 0; i < polled.size(); ++i)
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) Read(server, polled[i], now);
    size_t first = polled.size() + 1;
    for (size_t i = server->refused.size(); i-- > 0;)
      if (i + first < fds.size() && fds[i + first].revents && Drained(server->refused[i].first))
        server->refused.erase(server->refused.begin() + static_cast<long>(i));
    if (fds[0].revents & POLLIN) Accept(server, now);
    timeout = Tend(server, now);
  }
  return 0;
}

void CloseServer(Server *server) {
  if (!server) return;
  uint64_t now = NowMs();
  for (auto &call : server->calls) End(call.get(), "the service stopped", now);
  server->calls.clear();
  for (const auto &r : server->refused) close(r.first);
  if (server->listenFd >= 0) close(server->listenFd);
  CloseStore(server->store);
  delete server;
}

}  // namespace sim
