// The registration service as a network server: every TCP connection is one
// call, the bytes after CONNECT until the line drops, answered by a
// registration service of its own, and every call kept in the store as it
// goes. It listens plain, over TLS, or both into the one store. Many calls
// are served at once by one thread polling every socket; the store has one
// writer, and the service is driven by bytes and time alone, so a poll loop
// serves both without locks. Native build only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/registration_service.h"
#include "wire/protocol.h"

namespace service {

// The bounds of a call, from the library's own waits at its slowest: 1200
// bps (120 characters a second) and blocks of 2048 bytes. A call steps on
// with each line heard and each answer sent, never with a bare byte.
constexpr uint32_t kSlowestCps = 120;
constexpr uint32_t kLargestBlock = 2048;
// The library waits for a block's answer its time on the line plus 4 s (21
// s here); every line of a sound call is answered at once, the next block
// follows within its time on the line and the login's tries a second apart.
constexpr uint32_t kStepMs = (kLargestBlock / kSlowestCps + 4) * 1000;
// The largest card the service takes (1 MB heard) on the line at that
// speed, twice over for the answers' turns, the login and the hang-up.
constexpr uint64_t kCallMs = 5 * 3600 * 1000;
static_assert(kCallMs >= 2 * (uint64_t{1} << 20) * 1000 / kSlowestCps);
// Once a card's end was acknowledged: its last block sent once more (its
// ACK garbled into a NAK) within a step, and the hang-up's waits (2 s after
// the DTR drop, 1 s before and after the escape, 3 s for its answer, 2 s
// for ATH).
constexpr uint32_t kGraceMs = kStepMs + 9000;

struct ServerOptions {
  bool plain = true;   // listen for plain TCP at host:port
  std::string host = "127.0.0.1";
  uint16_t port = 0;   // 0: any free port (ServerPort tells which)
  // With a certificate file, listen for TLS at tlsHost:tlsPort too (0: any
  // free port, ServerTlsPort tells which). The file may hold a chain.
  std::string certFile, keyFile;
  std::string tlsHost = "127.0.0.1";
  uint16_t tlsPort = 0;
  std::string db;
  Faults faults;                   // every call's; none for a service in use
  bool reusePort = false;          // the call listeners' ports shared with other services (SO_REUSEPORT)
  int maxCalls = 64;               // calls at once; the next caller hears BUSY, as it does
                                   // while the store has four writes a line waiting
  uint32_t idleMs = kStepMs;       // a call without a step this long is ended (while no answer
                                   // is due), a TLS handshake not done this long after the accept too
  uint64_t callMs = kCallMs;       // a call that lasts longer than this is ended
  uint32_t graceMs = kGraceMs;     // a call is ended this long after its card's end was acknowledged
  size_t maxCallBytes = 1 << 20;   // a call that sends more than this is ended
  uint32_t retainDays = 0;         // calls started longer ago are forgotten, at the start and daily; 0: none
  bool log = true;                 // a line per call on stderr
  // With metrics, answer GET /metrics at metricsHost:metricsPort (0: any
  // free port, ServerMetricsPort tells which) in the Prometheus text format.
  std::string metricsHost = "127.0.0.1";
  uint16_t metricsPort = 0;
  bool metrics = false;
};

struct Server;

// Loads the certificate and key, listens, and then opens the store. Answers
// nullptr on failure, the reason in *error.
Server *OpenServer(const ServerOptions &options, std::string *error);
uint16_t ServerPort(const Server *server);          // 0 without the plain listener
uint16_t ServerTlsPort(const Server *server);       // 0 without the TLS listener
uint16_t ServerMetricsPort(const Server *server);   // 0 without the metrics listener
// Where each listener is bound, as AddressText writes it ("0.0.0.0:5552",
// "[::1]:5551"); "" for a listener not asked for.
struct ServerAddresses {
  std::string plain, tls, metrics;
};
ServerAddresses ServerBound(const Server *server);
// The options the server runs with: those it opened with, and what the
// reloads since took of theirs.
const ServerOptions &ServerOptionsInEffect(const Server *server);
// What is wrong with the dates of the certificate served now (TlsOutOfDates),
// "" when nothing is or there is no TLS listener.
std::string ServerCertificateOutOfDates(const Server *server);
// Where a caller on this machine reaches a listener at host:port: a
// wildcard host ("", "0.0.0.0", "::") as the loopback address of its
// family, a host with colons in brackets ("127.0.0.1:5551", "[::1]:5552").
std::string ReachableAddress(const std::string &host, uint16_t port);
// Takes what options change that a running server can take, for the calls
// that come after it (a call keeps the faults it began with): the limits
// and timings, the retention (a new one forgets at once), the log, the
// faults, and the certificate and key read again.
// The addresses and the store need a new start and stay as they were, and
// so do the certificate and key when the new ones do not load. Answers 0
// when all was taken, 1 with what stayed and why in *why.
int ReloadServer(Server *server, const ServerOptions &options, std::string *why);
// Serves calls until *stop is set. Out of file descriptors, a waiting
// caller is let in on a spare one to hear BUSY, and the listeners rest a
// moment. Answers 0, or 1 when the listening socket fails.
int RunServer(Server *server, const std::atomic<bool> *stop);
// The calls the server holds: those going on, and those ended whose writes
// the store has not yet done. Safe to ask from any thread while it runs.
size_t ServerCalls(const Server *server);
// Ends the calls still going on as if their lines broke, stores them, and
// closes everything.
void CloseServer(Server *server);

}   // namespace service
