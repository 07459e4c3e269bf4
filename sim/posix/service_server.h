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

#include "service.h"

namespace sim {

constexpr char kBusy[] = "BUSY";   // all a caller hears when every line is taken

struct ServerOptions {
  bool plain = true;                   // listen for plain TCP at host:port
  std::string host = "127.0.0.1";
  uint16_t port = 0;                   // 0: any free port (ServerPort tells which)
  // With a certificate file, listen for TLS at tlsHost:tlsPort too (0: any
  // free port, ServerTlsPort tells which). The file may hold a chain.
  std::string certFile, keyFile;
  std::string tlsHost = "127.0.0.1";
  uint16_t tlsPort = 0;
  std::string db;
  ServiceConfig service;
  int maxCalls = 64;                   // calls at once; the next caller hears BUSY
  uint32_t idleMs = 60000;             // a call with nothing heard or sent this long is ended,
                                       // a TLS handshake not done this long after the accept too
  size_t maxCallBytes = 1 << 20;       // a call that sends more than this is ended
  bool log = true;                     // a line per call on stderr
};

struct Server;

// Opens the store, loads the certificate and key, and listens. Answers
// nullptr on failure, the reason in *error.
Server *OpenServer(const ServerOptions &options, std::string *error);
uint16_t ServerPort(const Server *server);      // 0 without the plain listener
uint16_t ServerTlsPort(const Server *server);   // 0 without the TLS listener
// Serves calls until *stop is set. Answers 0, or 1 when the listening socket
// fails.
int RunServer(Server *server, const std::atomic<bool> *stop);
// Ends the calls still going on as if their lines broke, stores them, and
// closes everything.
void CloseServer(Server *server);

}  // namespace sim
