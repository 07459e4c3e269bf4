// The registration service's network server: the listeners, plain and TLS,
// that take each connection as a call (service/net/call.h), the metrics
// listener, and the one loop that polls them all. Sockets are non-blocking
// and one poll serves every listener, call and handshake; the metrics
// listener's scrapes are each bounded in bytes and time, and none holds a
// call up.
#include "service/net/service_server.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "platform/posix/monotonic.h"
#include "service/net/address_text.h"
#include "service/net/call.h"
#include "service/net/listener.h"
#include "service/net/metrics_http.h"
#include "service/net/tls_server.h"
#include "service/store/store.h"
#include "service/wall_clock.h"

namespace service {

namespace {

constexpr uint64_t kRestMs = 250;      // the listeners' rest while file descriptors are short
constexpr uint64_t kScrapeMs = 2000;   // a scrape's request and answer, all of it
constexpr size_t kMostScrapes = 8;     // scrapes at once; another is closed unanswered
// A TLS handshake costs the service far more than a turn of a call (a
// signature of its key), so a flood of them is held to a share of its time:
// at most this many are in progress (the next callers wait in the
// listener's backlog), this many move on in one turn, after every call past
// its handshake, and their time, measured, stays within this share of the
// service's, the rest of a pause saved up to the burst. Over their share
// they wait, out of the poll, until it is earned back.
constexpr long kMostHandshakes = 32;
constexpr int kHandshakesPerTurn = 4;
constexpr uint64_t kHandshakeSharePercent = 25;
constexpr int64_t kHandshakeBurstUs = 20000;

// A connection to the metrics listener: its request as it comes, then its
// answer going out; once that is out, what comes is read past until the
// scraper closes.
struct Scrape {
  int fd;
  uint64_t since;
  std::string in, out;
  bool answered = false;
};

}   // namespace

// The server: its calls' host, the listeners and the calls going on.
struct Server : CallHost {
  int listenFd = -1, tlsFd = -1;
  uint16_t port = 0, tlsPort = 0;
  ServerAddresses bound;   // the listeners' addresses, for the log
  TlsContext *tls = nullptr;
  std::list<std::unique_ptr<Call>> calls;    // a list: each call's link must stay put
  std::atomic<size_t> held{0};               // calls.size() as each turn leaves it
  uint64_t forgetAt = 0;                     // when the calls past their retention are next forgotten
  int spareFd = -1;                          // held for a caller to hear BUSY when descriptors run out
  uint64_t restUntil = 0;                    // the listeners are not polled before then
  int64_t handshakeUs = kHandshakeBurstUs;   // the time the handshakes may still take
  uint64_t earnedAt = 0;                     // when it was last earned, in us
  int metricsFd = -1;
  uint16_t metricsPort = 0;
  std::vector<Scrape> scrapes;
};

namespace {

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
      if (listenFd != server->tlsFd) send(fd, kBusyWord, sizeof kBusyWord - 1, MSG_NOSIGNAL);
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

// The handshakes' share of the time since it was last earned.
void EarnHandshakeTime(Server *server) {
  uint64_t now = NowUs();
  if (server->earnedAt) {
    int64_t earned = static_cast<int64_t>((now - server->earnedAt) * kHandshakeSharePercent / 100);
    server->handshakeUs = std::min(kHandshakeBurstUs, server->handshakeUs + earned);
  }
  server->earnedAt = now;
}

long HandshakesInProgress(const Server *server) {
  return std::count_if(server->calls.begin(), server->calls.end(),
                       [](const std::unique_ptr<Call> &c) { return !c->secured && !c->done; });
}

// Takes the callers waiting at listenFd, at most limit of them.
void Accept(Server *server, int listenFd, long limit, uint64_t now) {
  if (server->spareFd < 0) server->spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (long accepted = 0; accepted < limit; ++accepted) {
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
    bool behind = StoreBehind(server);
    bool full = taken >= server->options.maxCalls || behind;
    if (full && !secure) {
      // The socket is new and empty: four bytes always fit.
      send(fd, kBusyWord, sizeof kBusyWord - 1, MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      server->refused.emplace_back(fd, now);
      ++server->metrics.busy;
      LogBusy(server, peer);
      continue;
    }
    auto call = std::make_unique<Call>();
    call->fd = fd;
    call->peer = peer;
    call->since = call->stepped = now;
    if (secure) {
      call->tls = NewTlsStream(server->tls);
      call->secured = false;
      call->busy = full;
      if (!call->tls) {
        Log(server, "connection from %s dropped: no memory for its TLS session", peer.c_str());
        close(fd);
        continue;
      }
    } else {
      BeginCall(server, call.get(), now);
    }
    server->calls.push_back(std::move(call));
  }
}

// Reads what a refused caller still sends; closes its socket once it hung up.
bool DrainRefused(int fd) {
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  close(fd);
  return true;
}

// Moves every call on to now: due answers out, hung-up and idle calls
// closed. Answers the poll time-out until the next thing due, in ms.
int Tend(Server *server, uint64_t now) {
  uint64_t next = now + 200;   // the stop flag is looked at this often at least
  for (auto &call : server->calls) TendCall(server, call.get(), now, &next);
  // A call ended goes once the store has done its writes.
  server->calls.remove_if([server](const std::unique_ptr<Call> &call) {
    if (!call->done || call->writing) return false;
    if (call->key) server->writing.erase(call->key);
    return true;
  });
  server->held = server->calls.size();
  std::erase_if(server->refused, [now](const std::pair<int, uint64_t> &r) {
    if (now - r.second < kRefusedMs) return false;
    close(r.first);
    return true;
  });
  for (const auto &r : server->refused) next = std::min(next, r.second + kRefusedMs);
  return static_cast<int>(next > now ? next - now : 0);
}

constexpr uint64_t kDayMs = 24 * 3600 * 1000;

// Once a day, and at the start: the calls started longer ago than the
// retention are forgotten beside the writes, and the report logged once
// it comes.
void KeepRetention(Server *server, uint64_t now) {
  ForgetReport report;
  if (TakeForgetReport(server->writer, &report)) {
    const std::string before = UtcTimeText(report.before);
    if (report.rc < 0) {
      ++server->metrics.storeErrors;
      Log(server, "calls started before %s not forgotten: the store %s: %s", before.c_str(), server->storeName.c_str(),
          report.error.c_str());
    }
    for (size_t at = 0; at < report.forgotten.size(); at += 40) {
      std::string ids;
      for (size_t i = at; i < std::min(at + 40, report.forgotten.size()); ++i)
        ids += (ids.empty() ? "" : " ") + std::to_string(report.forgotten[i]);
      Log(server, "forgot %zu calls started before %s: %s", report.forgotten.size(), before.c_str(), ids.c_str());
    }
    if (report.rc > 0) Log(server, "the store's log still holds copies of them until its next checkpoint");
  }
  if (!server->options.retainDays || now < server->forgetAt) return;
  server->forgetAt = now + kDayMs;
  ForgetBefore(server->writer, WallClockMs() - static_cast<int64_t>(server->options.retainDays) * kDayMs);
}

// Takes each scraper waiting at the metrics listener, while fewer than
// kMostScrapes are served; one more is closed at once.
void AcceptScrapes(Server *server, uint64_t now) {
  for (;;) {
    int fd = accept4(server->metricsFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) server->restUntil = now + kRestMs;
    if (fd < 0) return;
    if (server->scrapes.size() >= kMostScrapes)
      close(fd);
    else
      server->scrapes.push_back({fd, now, {}, {}});
  }
}

// Moves a scrape on: reads its request, answers once the request is whole,
// writes, and once the answer is out ends the service's side. Answers false
// when the connection is done with: closed by the scraper, broken, or past
// its time.
bool ServeScrape(Server *server, Scrape &s, uint64_t now) {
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
    ServiceMetrics &m = server->metrics;
    m.maxCalls = server->options.maxCalls;
    StoreWriterCounts counts = WriterCounts(server->writer);
    m.storeWaiting = WritesWaiting(server->writer);
    m.storeGroups = counts.groups;
    m.storeWrites = counts.writes;
    m.storeRoundTrips = counts.roundTrips;
    s.out = HttpAnswer(s.in, m);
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
    if ((ready || now - s.since >= kScrapeMs) && !ServeScrape(server, s, now)) {
      close(s.fd);
      server->scrapes.erase(server->scrapes.begin() + static_cast<long>(i));
      continue;
    }
    next = std::min(next, s.since + kScrapeMs);
    ++i;
  }
  return static_cast<int>(next > now ? next - now : 0);
}

}   // namespace

Server *OpenServer(const ServerOptions &options, std::string *error) {
  auto server = std::make_unique<Server>();
  server->options = options;
  server->storeName = StoreName(options.db);
  bool tls = !options.certFile.empty() || !options.keyFile.empty();
  if (!options.plain && !tls) {
    *error = "nothing to listen on";
    return nullptr;
  }
  if (tls && !(server->tls = OpenTlsContext(options.certFile, options.keyFile, error))) return nullptr;
  // The listeners before the store: a start that cannot listen (another
  // service has the port) makes no store file, and leaves the calls that a
  // service running on the store keeps in pieces to it.
  bool open = true;
  ListenRules shared;
  shared.reusePort = options.reusePort;
  if (options.plain)
    open = (server->listenFd =
                ListenTcp(options.host, options.port, shared, &server->port, &server->bound.plain, error)) >= 0;
  if (open && tls)
    open = (server->tlsFd =
                ListenTcp(options.tlsHost, options.tlsPort, shared, &server->tlsPort, &server->bound.tls, error)) >= 0;
  if (open && options.metrics)
    open = (server->metricsFd = ListenTcp(options.metricsHost, options.metricsPort, {}, &server->metricsPort,
                                          &server->bound.metrics, error)) >= 0;
  if (open) {
    server->store = OpenStore(options.db, error);
    if (server->store && FoldPieces(server->store)) {
      *error = StoreError(server->store);
      CloseStore(server->store);
      server->store = nullptr;
    }
    if (!server->store) *error = "the store " + server->storeName + ": " + *error;
    if (server->store && !(server->writer = StartStoreWriter(server->store)))
      *error = "no thread for the store's writer";
    open = server->writer != nullptr;
  }
  server->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  server->metrics.startedAt = WallClockMs();
  if (!open) {
    CloseServer(server.release());
    return nullptr;
  }
  return server.release();
}

uint16_t ServerPort(const Server *server) { return server->port; }

size_t ServerCalls(const Server *server) { return server->held; }

uint16_t ServerTlsPort(const Server *server) { return server->tlsPort; }

uint16_t ServerMetricsPort(const Server *server) { return server->metricsPort; }

ServerAddresses ServerBound(const Server *server) { return server->bound; }

const ServerOptions &ServerOptionsInEffect(const Server *server) { return server->options; }

std::string ServerCertificateOutOfDates(const Server *server) { return server->tls ? TlsOutOfDates(server->tls) : ""; }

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
  keep(options.reusePort != o.reusePort, "the ports shared or not");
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
  o.faults = options.faults;
  o.maxCalls = options.maxCalls;
  o.idleMs = options.idleMs;
  o.callMs = options.callMs;
  o.graceMs = options.graceMs;
  o.maxCallBytes = options.maxCallBytes;
  if (options.retainDays != o.retainDays) server->forgetAt = 0;
  o.retainDays = options.retainDays;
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
    EarnHandshakeTime(server);
    const bool handshakesWait = server->handshakeUs <= 0;
    if (handshakesWait) {
      int64_t owed = -server->handshakeUs * 100 / static_cast<int64_t>(kHandshakeSharePercent);
      timeout = std::min(timeout, static_cast<int>(owed / 1000 + 1));
    }
    long handshakeRoom = kMostHandshakes - HandshakesInProgress(server);
    fds.assign({pollfd{rest ? -1 : server->listenFd, POLLIN, 0},
                pollfd{rest || handshakeRoom <= 0 || handshakesWait ? -1 : server->tlsFd, POLLIN, 0}});
    polled.clear();
    for (auto &call : server->calls) {
      // An ended call waits only for the store; its socket is closed.
      bool waits = call->done || (handshakesWait && !call->secured);
      fds.push_back({waits ? -1 : call->fd, static_cast<short>(POLLIN | (call->out.empty() ? 0 : POLLOUT)), 0});
      polled.push_back(call.get());
    }
    for (const auto &r : server->refused) fds.push_back({r.first, POLLIN, 0});
    size_t writerAt = fds.size();
    fds.push_back({StoreWriterFd(server->writer), POLLIN, 0});
    size_t scrapesAt = fds.size(), scrapes = server->scrapes.size();
    fds.push_back({rest ? -1 : server->metricsFd, POLLIN, 0});
    for (const Scrape &s : server->scrapes)
      fds.push_back({s.fd, static_cast<short>(POLLIN | (s.out.empty() ? 0 : POLLOUT)), 0});
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;
    uint64_t now = NowMs();
    if (fds[writerAt].revents & POLLIN) TakeStoreWrites(server, now);
    KeepRetention(server, now);
    auto ready = [&fds](size_t i) { return (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0; };
    for (size_t i = 0; i < polled.size(); ++i)
      if (ready(i) && polled[i]->secured) ReadCall(server, polled[i], now);
    // The handshakes after them, the oldest first; those left stay ready for
    // the next turn, which then begins at once.
    for (size_t i = 0, moved = 0; i < polled.size() && moved < kHandshakesPerTurn && server->handshakeUs > 0; ++i)
      if (ready(i) && !polled[i]->secured && !polled[i]->done) {
        uint64_t begun = NowUs();
        ReadCall(server, polled[i], now);
        server->handshakeUs -= static_cast<int64_t>(NowUs() - begun);
        ++moved;
      }
    size_t first = polled.size() + 2;
    for (size_t i = server->refused.size(); i-- > 0;)
      if (i + first < fds.size() && fds[i + first].revents && DrainRefused(server->refused[i].first))
        server->refused.erase(server->refused.begin() + static_cast<long>(i));
    if (fds[0].revents & POLLIN) Accept(server, server->listenFd, LONG_MAX, now);
    if (fds[1].revents & POLLIN) Accept(server, server->tlsFd, std::min<long>(handshakeRoom, kHandshakesPerTurn), now);
    timeout = std::min(Tend(server, now), TendScrapes(server, fds.data() + scrapesAt + 1, scrapes, now));
    if (fds[scrapesAt].revents & POLLIN) AcceptScrapes(server, now);
    HandTurnWrites(server);
  }
  return 0;
}

void CloseServer(Server *server) {
  if (!server) return;
  uint64_t now = NowMs();
  for (auto &call : server->calls) EndCall(call.get(), "the service stopped", now);
  if (server->writer) {
    // Every call's end is written before the store closes.
    HandTurnWrites(server);
    StopStoreWriter(server->writer);
    TakeStoreWrites(server, now);
    FreeStoreWriter(server->writer);
  }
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

}   // namespace service
