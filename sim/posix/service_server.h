// The registration service as a network server: every TCP connection is one
// call, the bytes after CONNECT until the line drops, answered by a
// registration service of its own, and every call kept in the store as it
// goes. Many calls are served at once by one thread polling every socket;
// the store has one writer, and the service is driven by bytes and time
// alone, so a poll loop serves both without locks. Native build only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "service.h"

namespace sim {

constexpr char kBusy[] = "BUSY";   // all a caller hears when every line is taken

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;                   // 0: any free port (ServerPort tells which)
  std::string db;
  ServiceConfig service;
  int maxCalls = 64;                   // calls at once; the next caller hears BUSY
  uint32_t idleMs = 60000;             // a call with nothing heard or sent this long is ended
  size_t maxCallBytes = 1 << 20;       // a call that sends more than this is ended
  bool log = true;                     // a line per call on stderr
};

struct Server;

// Opens the store and listens. Answers nullptr on failure, the reason in
// *error.
Server *OpenServer(const ServerOptions &options, std::string *error);
uint16_t ServerPort(const Server *server);
// Serves calls until *stop is set. Answers 0, or 1 when the listening socket
// fails.
int RunServer(Server *server, const std::atomic<bool> *stop);
// Ends the calls still going on as if their lines broke, stores them, and
// closes everything.
void CloseServer(Server *server);

}  // namespace sim
