// The web console's server: HTTP (or HTTPS) through libmicrohttpd, whose
// limits bound what a client can hold (connections in all and from one
// address, the time a connection may stay silent, the memory of one, which
// bounds a request's head), a login asked for on every answer, and the
// pages of web_pages.h over a store opened read-only. Plain HTTP is only for a
// loopback address; anywhere else it takes a certificate and key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace service {

struct WebOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8551;   // 0: any free one
  std::string db;
  std::string usersFile;
  std::string certFile, keyFile;   // both or neither: TLS
  unsigned maxConnections = 64;
  unsigned perClient = 16;          // connections from one address
  unsigned timeoutSeconds = 30;     // a connection silent this long is closed
  size_t connectionBytes = 32768;   // memory of a connection: a head that does not fit is refused
  bool log = true;                  // a line on stderr per refused login
};

struct WebServer;

// Checks the options, reads the users file, opens the store and starts
// serving on threads of its own. nullptr with *error on failure.
WebServer *OpenWebServer(const WebOptions &options, std::string *error);
// The address it listens on, as "HOST:PORT" with the port bound.
std::string WebServerAddress(const WebServer *server);
void CloseWebServer(WebServer *server);

}   // namespace service
