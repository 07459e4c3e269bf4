// TLS 1.2 or later on Windows through the system's own provider, SChannel,
// reached through SSPI loaded at run time (secur32.dll, or security.dll on
// NT 4.0), with crypt32 for the certificate. Every step works on a
// non-blocking socket and returns when the socket has nothing more for it.
//
// Apart from the network seam: <sspi.h> brings an enumerator Network that
// the seam's function of that name would collide with.
#pragma once
#include <cstdint>

#include "platform/net_failure.h"
#include "platform/win32/net_winsock.h"

struct TlsSession;

enum class TlsState {
  kReaching,   // the handshake goes on
  kOpen,
  kClosed,   // the far end closed, every byte it sent taken
  kFailed,   // the reason is in why
};

// A session for host, its credentials acquired; with pin (32
// bytes, a SHA-256) the certificate must be that one, else the system's roots and the
// host name decide. Null when this Windows has no TLS 1.2: why says so.
TlsSession *TlsBegin(const char *host, const uint8_t *pin, char *why, uint32_t size);
// Takes the handshake as far as the socket allows: kReaching, kOpen once the
// service's certificate passed, or kFailed.
TlsState TlsHandshake(TlsSession *, SOCKET s, char *why, uint32_t size);
// Why the handshake failed: the certificate's two refusals, or no way there.
NetFailure TlsFailure(const TlsSession *);
// Sends what waits and reads what arrived: kOpen, kClosed or kFailed.
TlsState TlsPump(TlsSession *, SOCKET s, char *why, uint32_t size);
// Up to size bytes that TlsPump decrypted.
uint32_t TlsTake(TlsSession *, void *data, uint32_t size);
// Encrypts up to length bytes once the last record went out: how many it
// took, 0 while a record still waits, -1 when the socket broke.
int32_t TlsSend(TlsSession *, SOCKET s, const void *data, uint32_t length);
void TlsEnd(TlsSession *);
