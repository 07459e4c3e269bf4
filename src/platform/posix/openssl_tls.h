// TLS 1.2 or later on Linux through OpenSSL, over memory buffers: every
// byte of the session goes through send and recv on the connection's
// non-blocking socket, without SIGPIPE or waiting, and every step returns
// when the socket has nothing more for it.
//
// Without a pin the system's trusted roots and the host name decide
// (SSL_CERT_FILE and SSL_CERT_DIR point OpenSSL elsewhere); with one, the
// SHA-256 of the service's leaf certificate must equal it. Either way the
// session is open only once the check passed, so nothing of the caller's is
// sent to a service that failed it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/network.h"

struct TlsSession;

// A session for host, to be shaken hands once its socket is connected; with
// pin (kFingerprintSize bytes, a SHA-256) the certificate must be that one,
// else the system's roots and the host name decide.
TlsSession *TlsBegin(const std::string &host, const uint8_t *pin);
// Takes the handshake as far as the socket allows, starting it on the first
// call: kReaching, kOpen once the service's certificate passed, or kFailed
// with why.
NetState TlsHandshake(TlsSession *, int fd, std::string *why);
// Seals up to length bytes and sends what the socket takes: how many it
// took, 0 when it can take none now, -1 with why when the session failed.
int32_t TlsSend(TlsSession *, int fd, const void *data, uint32_t length, std::string *why);
// Up to size bytes that have arrived into *received (0 when none have):
// kOpen, or kClosed (the far end closed, every byte it sent taken) or
// kFailed with why, after which nothing more comes.
NetState TlsReceive(TlsSession *, int fd, void *data, uint32_t size, uint32_t *received, std::string *why);
// Why the handshake failed: the certificate's two refusals, or no way there.
NetFailure TlsFailure(const TlsSession *);
// Whether sealed bytes wait for the socket to take them.
bool TlsSealedWaiting(const TlsSession *);
// The session's end goes out on an open session if the socket takes it at
// once; nothing waits.
void TlsShutdown(TlsSession *, int fd);
void TlsEnd(TlsSession *);
