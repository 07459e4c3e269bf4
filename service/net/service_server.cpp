// The registration service over TCP and TLS. Each connection gets a service
// of its own and a row in the store from the moment it is accepted (a TLS
// caller once its handshake is done, so one that fails or never ends it
// leaves nothing), written again when its card is done (before the ACK that
// tells the caller so) and when it ends; a server killed in between leaves
// the call partial. Sockets are non-blocking and one poll serves them all,
// both listeners and every handshake; a caller that floods, talks without
// end, trickles or holds its line loses its own call and nothing else.
// The metrics listener, when asked for, is served from the same poll: each
// scrape is bounded in bytes and time, and none holds a call up.
#include "service/net/service_server.h"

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

#include "platform/posix/monotonic.h"
#include "service/metrics.h"
#include "service/net/address_text.h"
#include "service/net/metrics_http.h"
#include "service/net/tls_server.h"
#include "service/store/store.h"
#include "service/wall_clock.h"

namespace service {

namespace {

constexpr uint64_t kRefusedMs = 2000;   // how long a refused caller gets to hang up
constexpr uint64_t kRestMs = 250;       // the listeners' rest while file descriptors are short
constexpr uint64_t kScrapeMs = 2000;    // a scrape's request and answer, all of it
constexpr size_t kMostScrapes = 8;      // scrapes at once; another is closed unanswered

// One connection: the service's link to its caller.
struct Call final : hayes::FarEndLink {
  int fd = -1;
  TlsStream *tls = nullptr;    // null for a plain caller
  bool secured = true;         // the TLS handshake is done (a plain caller has none)
  bool busy = false;           // a TLS caller to be told BUSY once secured
  int number = 0;              // calls accepted so far, this one included
  std::string peer;
  int64_t id = -1;             // its row in the store, once it has one
  RegistrationService service;
  std::string out;             // bytes for the socket not yet written
  bool hungUp = false;         // the service dropped the line
  bool done = false;           // closed; goes at the end of the round
  uint64_t since = 0;          // when accepted
  uint64_t turn = 0;           // the time of the service's turn now served
  uint64_t stepped = 0;        // the last line heard or answer sent
  uint64_t finished = hayes::kNever;  // when the card's end was acknowledged
  size_t heard = 0;
  std::string why;             // why the call ended, for the log

  void Send(std::string_view bytes) override {
    stepped = turn;
    if (tls) TlsWrite(tls, bytes, &out);
    else out.append(bytes);
  }
  void HangUp() override { hungUp = true; }
};

// A connection to the metrics listener: its request as it comes, then its
// answer going out; once that is out, what comes is read past until the
// scraper closes.
struct Scrape {
  int fd;
  uint64_t since;
  std::string in, out;
  bool answered = false;
};

const char *OutcomeName(Outcome outcome) { return outcome == Outcome::kComplete ? "complete" : "partial"; }

}  // namespace

struct Server {
  ServerOptions options;
  int listenFd = -1, tlsFd = -1;
  uint16_t port = 0, tlsPort = 0;
  TlsContext *tls = nullptr;
  Store *store = nullptr;
  std::string storeName;       // options.db as the log shows it: no password
  std::list<std::unique_ptr<Call>> calls;   // a list: each call's link must stay put
  int accepted = 0;
  int spareFd = -1;            // held for a caller to hear BUSY when descriptors run out
  uint64_t restUntil = 0;      // the listeners are not polled before then
  // Callers told BUSY, read until they hang up: closing on bytes unread
  // would reset the line and could lose the BUSY on its way.
  std::vector<std::pair<int, uint64_t>> refused;   // socket, when told
  int metricsFd = -1;
  uint16_t metricsPort = 0;
  std::vector<Scrape> scrapes;
  ServiceMetrics metrics;
};

namespace {

void Log(const Server *server, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Log(const Server *server, const char *format, ...) {
  if (!server->options.log) return;
  va_list args;
  va_start(args, format);
  std::string line = LogTime() + "korvel-service: ";
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  line += text;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// The call has ended: counted, written to the store, and logged.
void Stored(Server *server, Call *call, const CallRecord &record) {
  ServiceMetrics &m = server->metrics;
  --m.inProgress;
  ++(record.outcome == Outcome::kComplete ? m.complete : m.partial);
  m.naks += static_cast<uint64_t>(record.naks);
  if (UpdateCall(server->store, call->id, record)) {
    ++m.storeErrors;
    Log(server, "call %d: not stored: the store %s: %s", call->number, server->storeName.c_str(),
        StoreError(server->store));
  } else if (record.outcome == Outcome::kComplete) {
    ++m.cardsStored;
    m.cardBytesStored += record.data.size();
  }
  Log(server, "call %d from %s: %s, customer %s, %d blocks, %d NAKs, %zu bytes of card, %zu heard, %llu ms (%s)",
      call->number, call->peer.c_str(), OutcomeName(record.outcome),
      record.customer.empty() ? "-" : record.customer.c_str(), record.blocks, record.naks, record.data.size(),
      call->heard, static_cast<unsigned long long>(record.ended - record.started),
      record.hungUp ? "the service hung up" : call->why.c_str());
}

bool CardDone(Server *server, Call *call, const CallRecord &record) {
  if (KeepCardSoFar(server->store, call->id, record) == 0) {
    call->finished = call->turn;
    return true;
  }
  ++server->metrics.storeErrors;
  Log(server, "call %d: card not stored, not acknowledged: the store %s: %s", call->number,
      server->storeName.c_str(), StoreError(server->store));
  return false;
}

// A line refused is counted by its reason and logged with it; the caller
// hears only what the protocol answers.
void Heard(Server *server, Call *call, const Exchange &ex) {
  if (ex.refusal == Refusal::kNone) return;
  ++server->metrics.refusals[static_cast<int>(ex.refusal)];
  std::string what = ex.block ? "block " + std::to_string(ex.block)
                     : ex.verdict == Verdict::kOutOfTurn ? std::string("a block") : std::string("login text");
  Log(server, "call %d: %s refused, %s: %s", call->number, what.c_str(),
      ex.reply == Reply::kNak ? "NAK" : "no answer", RefusalText(ex.refusal));
}

// Writes what waits; answers false when the line is gone.
bool Flush(Call *call) {
  while (!call->out.empty()) {
    ssize_t n = send(call->fd, call->out.data(), call->out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    call->out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Closes the call's socket, after telling a TLS caller that the session
// ends (as far as the socket takes it at once).
void CloseLine(Call *call) {
  if (call->tls) {
    TlsClose(call->tls, &call->out);
    if (!call->out.empty()) send(call->fd, call->out.data(), call->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    FreeTlsStream(call->tls);
    call->tls = nullptr;
  }
  close(call->fd);
  call->done = true;
}

// Ends the call from the caller's side (unless the service hung up first)
// and closes its socket.
void End(Call *call, const char *why, uint64_t now) {
  if (call->done) return;
  call->why = why;
  if (call->id >= 0) call->service.Ended(now);
  CloseLine(call);
}

// A TLS caller gone before its handshake was done: nothing to store.
void Dropped(Server *server, Call *call, const std::string &why) {
  Log(server, "call %d from %s: not taken, %s", call->number, call->peer.c_str(), why.c_str());
  CloseLine(call);
}

// Opens the call's row and lets its service answer; false (the caller not
// yet closed) when the store refuses.
bool Begin(Server *server, Call *c, uint64_t now) {
  CallRecord begun;
  begun.started = now;
  begun.address = (c->tls ? "tls:" : "tcp:") + c->peer;
  begun.startedAt = WallClockMs();
  c->id = OpenCall(server->store, begun);
  if (c->id < 0) {
    ++server->metrics.storeErrors;
    Log(server, "call %d from %s dropped: the store %s: %s", c->number, c->peer.c_str(), server->storeName.c_str(),
        StoreError(server->store));
    return false;
  }
  c->service.Config() = server->options.service;
  c->service.Config().keepHistory = false;   // the store keeps the call; its exchanges need not stay
  c->service.OnCallEnded([server, c](const CallRecord &record) { Stored(server, c, record); });
  c->service.OnCardDone([server, c](const CallRecord &record) { return CardDone(server, c, record); });
  c->service.OnHeard([server, c](const CallRecord &, const Exchange &ex) { Heard(server, c, ex); });
  ++server->metrics.inProgress;
  c->turn = now;
  c->service.Answer(*c, now);
  c->service.SetCaller(begun.address, begun.startedAt);
  return true;
}

// A TLS caller's handshake is done: told BUSY, if every line was taken when
// it came, and then refused as a plain caller is; otherwise its call begins.
// Answers whether the call goes on.
bool Secured(Server *server, Call *call, uint64_t now) {
  call->secured = true;
  call->stepped = now;
  if (call->busy) {
    TlsWrite(call->tls, kBusy, &call->out);
    TlsClose(call->tls, &call->out);
    // Past the handshake the socket's buffer is empty: a few records fit.
    send(call->fd, call->out.data(), call->out.size(), MSG_NOSIGNAL);
    shutdown(call->fd, SHUT_WR);
    FreeTlsStream(call->tls);
    call->tls = nullptr;
    call->done = true;
    server->refused.emplace_back(call->fd, now);
    ++server->metrics.busy;
    Log(server, "call from %s refused: %d calls going on", call->peer.c_str(), server->options.maxCalls);
    return false;
  }
  if (Begin(server, call, now)) return true;
  CloseLine(call);
  return false;
}

// Out of file descriptors: each caller waiting is let in on the spare one,
// told BUSY as a refused caller is (a TLS caller only sees the line drop)
// and let go at once; then the listeners rest, so that a full table costs
// no busy loop of failing accepts.
void OutOfDescriptors(Server *server, int listenFd, uint64_t now) {
  server->restUntil = now + kRestMs;
  while (server->spareFd >= 0) {
    close(server->spareFd);
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&addr), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (listenFd != server->tlsFd) send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      // Closing on bytes unread would reset the line and could lose the BUSY.
      char unread[512];
      while (recv(fd, unread, sizeof unread, MSG_DONTWAIT) > 0) {
      }
      close(fd);
      ++server->metrics.busy;
      Log(server, "call from %s refused: no file descriptors left",
          AddressText(reinterpret_cast<const sockaddr *>(&addr), length).c_str());
    }
    server->spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
  }
}

void Accept(Server *server, int listenFd, uint64_t now) {
  if (server->spareFd < 0) server->spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (;;) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) OutOfDescriptors(server, listenFd, now);
    if (fd < 0) return;
    std::string peer = AddressText(reinterpret_cast<const sockaddr *>(&addr), length);
    bool secure = listenFd == server->tlsFd;
    // A caller still shaking hands holds a line too.
    auto taken = std::count_if(server->calls.begin(), server->calls.end(),
                               [](const std::unique_ptr<Call> &c) { return !c->busy && !c->done; });
    bool full = taken >= server->options.maxCalls;
    if (full && !secure) {
      // The socket is new and empty: four bytes always fit.
      send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      server->refused.emplace_back(fd, now);
      ++server->metrics.busy;
      Log(server, "call from %s refused: %d calls going on", peer.c_str(), server->options.maxCalls);
      continue;
    }
    auto call = std::make_unique<Call>();
    call->fd = fd;
    call->number = ++server->accepted;
    call->peer = peer;
    call->since = call->stepped = now;
    if (secure) {
      call->tls = NewTlsStream(server->tls);
      call->secured = false;
      call->busy = full;
      if (!call->tls) {
        Log(server, "call %d from %s dropped: no memory for its TLS session", call->number, peer.c_str());
        close(fd);
        continue;
      }
    } else if (!Begin(server, call.get(), now)) {
      close(fd);
      continue;
    }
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

// Hands what the caller said to its service; false once the call is over.
bool Hear(Server *server, Call *call, const uint8_t *bytes, size_t length, uint64_t now) {
  call->turn = now;
  for (size_t i = 0; i < length && !call->hungUp; ++i) {
    if (++call->heard > server->options.maxCallBytes) {
      End(call, "more than a card's worth of bytes", now);
      return false;
    }
    if (bytes[i] == '\n') call->stepped = now;
    call->service.Receive(bytes[i], now);
  }
  return !call->hungUp;
}

void Read(Server *server, Call *call, uint64_t now) {
  uint8_t buffer[4096];
  ssize_t n = recv(call->fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    const char *why = n == 0 ? "the caller hung up" : "the line broke";
    if (call->secured) End(call, why, now);
    else Dropped(server, call, why);
    return;
  }
  if (!call->tls) {
    Hear(server, call, buffer, static_cast<size_t>(n), now);
    return;
  }
  TlsHeard(call->tls, buffer, static_cast<size_t>(n));
  std::string why;
  if (!call->secured) {
    int shaken = TlsAccept(call->tls, &call->out, &why);
    if (shaken < 0) Dropped(server, call, why);
    if (shaken <= 0 || !Secured(server, call, now)) return;
  }
  // Every record that came in whole, so that none waits in OpenSSL unseen
  // by the poll.
  for (;;) {
    long got = TlsRead(call->tls, buffer, sizeof buffer, &call->out, &why);
    if (got == 0) return;
    if (got < 0) {
      End(call, why.c_str(), now);
      return;
    }
    if (!Hear(server, call, buffer, static_cast<size_t>(got), now)) return;
  }
}

// Moves every call on to now: due answers out, hung-up and idle calls
// closed. Answers the poll time-out until the next thing due, in ms.
int Tend(Server *server, uint64_t now) {
  uint64_t next = now + 200;   // the stop flag is looked at this often at least
  for (auto &owned : server->calls) {
    Call *call = owned.get();
    if (call->done) continue;
    if (!call->secured) {
      // A caller to be refused gets no longer to hear so than a plain one.
      uint64_t bound = call->busy ? kRefusedMs : server->options.idleMs;
      if (!Flush(call)) Dropped(server, call, "the line broke");
      else if (now - call->since >= bound) Dropped(server, call, "no TLS handshake in time");
      else next = std::min(next, call->since + bound);
      continue;
    }
    call->turn = now;
    call->service.Advance(now);
    const ServerOptions &o = server->options;
    // Time while an answer is due is the service's, not the caller's.
    uint64_t stepBy = call->service.NextEvent() == hayes::kNever ? call->stepped + o.idleMs : hayes::kNever;
    uint64_t callBy = call->since + o.callMs;
    uint64_t graceBy = call->finished == hayes::kNever ? hayes::kNever : call->finished + o.graceMs;
    if (!Flush(call)) {
      End(call, "the line broke", now);
    } else if (call->hungUp) {
      CloseLine(call);
    } else if (now >= stepBy) {
      End(call, "no line heard or answered too long", now);
    } else if (now >= callBy) {
      End(call, "longer than a call may last", now);
    } else if (now >= graceBy) {
      End(call, "left open after its card", now);
    } else {
      next = std::min({next, call->service.NextEvent(), stepBy, callBy, graceBy});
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

// Takes each scraper waiting at the metrics listener, while fewer than
// kMostScrapes are served; one more is closed at once.
void AcceptScrapes(Server *server, uint64_t now) {
  for (;;) {
    int fd = accept4(server->metricsFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) server->restUntil = now + kRestMs;
    if (fd < 0) return;
    if (server->scrapes.size() >= kMostScrapes) close(fd);
    else server->scrapes.push_back({fd, now, {}, {}});
  }
}

// Moves a scrape on: reads its request, answers once the request is whole,
// writes, and once the answer is out ends the service's side. Answers false
// when the connection is done with: closed by the scraper, broken, or past
// its time.
bool Scraped(Server *server, Scrape &s, uint64_t now) {
  char buffer[1024];
  for (;;) {
    ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (n <= 0) {
      // A scraper that ended its side after the request still hears the answer.
      if (n == 0 && !s.out.empty()) send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL);
      return false;
    }
    if (s.answered) continue;
    s.in.append(buffer, static_cast<size_t>(n));   // at most kMostRequest and a buffer: answered by then
    server->metrics.maxCalls = server->options.maxCalls;
    s.out = HttpAnswer(s.in, server->metrics);
    s.answered = !s.out.empty();
  }
  if (!s.out.empty()) {
    ssize_t n = send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (n > 0) s.out.erase(0, static_cast<size_t>(n));
    if (s.out.empty()) shutdown(s.fd, SHUT_WR);
  }
  return now - s.since < kScrapeMs;
}

// Serves the first polled scrapes that fds say are ready (one pollfd each)
// and every scrape past its time; answers the poll time-out until the next
// one's time is up, in ms.
int TendScrapes(Server *server, const pollfd *fds, size_t polled, uint64_t now) {
  uint64_t next = now + 200;
  for (size_t i = 0, at = 0; i < server->scrapes.size(); ++at) {
    Scrape &s = server->scrapes[i];
    bool ready = at < polled && fds[at].revents;
    if ((ready || now - s.since >= kScrapeMs) && !Scraped(server, s, now)) {
      close(s.fd);
      server->scrapes.erase(server->scrapes.begin() + static_cast<long>(i));
      continue;
    }
    next = std::min(next, s.since + kScrapeMs);
    ++i;
  }
  return static_cast<int>(next > now ? next - now : 0);
}

// A listening socket at host:port, the port it got in *bound; -1 with the
// reason in *error.
int Listen(const std::string &host, uint16_t port, uint16_t *bound, std::string *error) {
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
  int listenFd = -1;
  for (addrinfo *a = found; a && listenFd < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    int on = 1;
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      listenFd = fd;
    } else {
      *error = host + ":" + service + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
    }
  }
  freeaddrinfo(found);
  if (listenFd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length);
  *bound = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                               : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
  return listenFd;
}

}  // namespace

Server *OpenServer(const ServerOptions &options, std::string *error) {
  auto server = std::make_unique<Server>();
  server->options = options;
  bool tls = !options.certFile.empty() || !options.keyFile.empty();
  if (!options.plain && !tls) {
    *error = "nothing to listen on";
    return nullptr;
  }
  if (tls && !(server->tls = OpenTlsContext(options.certFile, options.keyFile, error))) return nullptr;
  server->storeName = StoreName(options.db);
  server->store = OpenStore(options.db, error);
  if (server->store && FoldPieces(server->store)) {
    *error = StoreError(server->store);
    CloseStore(server->store);
    server->store = nullptr;
  }
  if (!server->store) *error = "the store " + server->storeName + ": " + *error;
  server->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool open = server->store != nullptr;
  if (open && options.plain) open = (server->listenFd = Listen(options.host, options.port, &server->port, error)) >= 0;
  if (open && tls) open = (server->tlsFd = Listen(options.tlsHost, options.tlsPort, &server->tlsPort, error)) >= 0;
  if (open && options.metrics)
    open = (server->metricsFd = Listen(options.metricsHost, options.metricsPort, &server->metricsPort, error)) >= 0;
  server->metrics.startedAt = WallClockMs();
  if (!open) {
    CloseServer(server.release());
    return nullptr;
  }
  return server.release();
}

uint16_t ServerPort(const Server *server) { return server->port; }

uint16_t ServerTlsPort(const Server *server) { return server->tlsPort; }

uint16_t ServerMetricsPort(const Server *server) { return server->metricsPort; }

std::string ReachableAddress(const std::string &host, uint16_t port) {
  std::string reach = host.empty() || host == "0.0.0.0" ? "127.0.0.1" : host == "::" ? "::1" : host;
  if (reach.find(':') != std::string::npos) reach = "[" + reach + "]";
  return reach + ":" + std::to_string(port);
}

int ReloadServer(Server *server, const ServerOptions &options, std::string *why) {
  ServerOptions &o = server->options;
  const bool tls = !options.certFile.empty();
  std::string kept;
  auto keep = [&kept](bool changed, const char *what) {
    if (changed) kept += (kept.empty() ? "" : ", ") + std::string(what);
  };
  keep(options.plain != o.plain || options.host != o.host || options.port != o.port, "the plain listener");
  keep(tls != (server->tls != nullptr) || options.tlsHost != o.tlsHost || options.tlsPort != o.tlsPort,
       "the TLS listener");
  keep(options.db != o.db, "the store");
  keep(options.metrics != o.metrics || options.metricsHost != o.metricsHost || options.metricsPort != o.metricsPort,
       "the metrics listener");
  why->clear();
  if (!kept.empty()) *why = "kept as they were (a new start changes them): " + kept;
  // A new certificate for new callers; a TLS session going on holds its own.
  std::string error;
  TlsContext *fresh = server->tls && tls ? OpenTlsContext(options.certFile, options.keyFile, &error) : nullptr;
  if (fresh) {
    CloseTlsContext(server->tls);
    server->tls = fresh;
    o.certFile = options.certFile;
    o.keyFile = options.keyFile;
  } else if (!error.empty()) {
    *why += (why->empty() ? "" : "; ") + std::string("kept the certificate and key as they were: ") + error;
  }
  o.service = options.service;
  o.maxCalls = options.maxCalls;
  o.idleMs = options.idleMs;
  o.callMs = options.callMs;
  o.graceMs = options.graceMs;
  o.maxCallBytes = options.maxCallBytes;
  o.log = options.log;
  return why->empty() ? 0 : 1;
}

int RunServer(Server *server, const std::atomic<bool> *stop) {
  std::vector<pollfd> fds;
  std::vector<Call *> polled;
  int timeout = 0;
  while (!stop->load()) {
    // A listener that is not there, or rests, has fd -1, which poll passes over.
    uint64_t before = NowMs();
    bool rest = before < server->restUntil;
    if (rest) timeout = std::min(timeout, static_cast<int>(server->restUntil - before));
    fds.assign({pollfd{rest ? -1 : server->listenFd, POLLIN, 0}, pollfd{rest ? -1 : server->tlsFd, POLLIN, 0}});
    polled.clear();
    for (auto &call : server->calls) {
      fds.push_back({call->fd, static_cast<short>(POLLIN | (call->out.empty() ? 0 : POLLOUT)), 0});
      polled.push_back(call.get());
    }
    for (const auto &r : server->refused) fds.push_back({r.first, POLLIN, 0});
    size_t scrapesAt = fds.size(), scrapes = server->scrapes.size();
    fds.push_back({rest ? -1 : server->metricsFd, POLLIN, 0});
    for (const Scrape &s : server->scrapes)
      fds.push_back({s.fd, static_cast<short>(POLLIN | (s.out.empty() ? 0 : POLLOUT)), 0});
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;
    uint64_t now = NowMs();
    for (size_t i = 0; i < polled.size(); ++i)
      if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) Read(server, polled[i], now);
    size_t first = polled.size() + 2;
    for (size_t i = server->refused.size(); i-- > 0;)
      if (i + first < fds.size() && fds[i + first].revents && Drained(server->refused[i].first))
        server->refused.erase(server->refused.begin() + static_cast<long>(i));
    if (fds[0].revents & POLLIN) Accept(server, server->listenFd, now);
    if (fds[1].revents & POLLIN) Accept(server, server->tlsFd, now);
    timeout = std::min(Tend(server, now), TendScrapes(server, fds.data() + scrapesAt + 1, scrapes, now));
    if (fds[scrapesAt].revents & POLLIN) AcceptScrapes(server, now);
  }
  return 0;
}

void CloseServer(Server *server) {
  if (!server) return;
  uint64_t now = NowMs();
  for (auto &call : server->calls) End(call.get(), "the service stopped", now);
  server->calls.clear();
  for (const auto &r : server->refused) close(r.first);
  for (const Scrape &s : server->scrapes) close(s.fd);
  if (server->metricsFd >= 0) close(server->metricsFd);
  if (server->spareFd >= 0) close(server->spareFd);
  if (server->listenFd >= 0) close(server->listenFd);
  if (server->tlsFd >= 0) close(server->tlsFd);
  CloseTlsContext(server->tls);
  CloseStore(server->store);
  delete server;
}

}  // namespace service
