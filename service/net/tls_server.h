// The service's side of TLS, with OpenSSL: a context made once from the
// certificate chain and key files, and one stream per caller. A stream
// never touches the socket: the bytes heard are handed to it, and what it
// has to say goes into the caller's send buffer, so the poll loop does every
// read and write itself as for a plain caller. Native build only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace service {

struct TlsContext;
struct TlsStream;

// TLS 1.2 or later, the certificate file may hold a chain (the server's
// certificate first), the key checked against it. Answers nullptr with the
// reason in *error (which names the files, never what the key holds).
TlsContext *OpenTlsContext(const std::string &certFile, const std::string &keyFile, std::string *error);
// The end of the served certificate's validity, "2027-01-02 00:00:00 UTC".
std::string TlsValidUntil(const TlsContext *context);
// "" while the served certificate is valid, else what is wrong with its
// dates ("the certificate expired on ..."). Not a refusal: callers that pin
// the certificate take it whatever its dates, only the others refuse it.
std::string TlsOutOfDates(const TlsContext *context);
void CloseTlsContext(TlsContext *context);

// The server's side of one new connection.
TlsStream *NewTlsStream(TlsContext *context);
void FreeTlsStream(TlsStream *stream);

// Bytes heard from the caller's socket.
void TlsHeard(TlsStream *stream, const uint8_t *bytes, size_t length);
// Moves the handshake on with what was heard: 1 once done, 0 while it needs
// more from the caller, -1 when it failed (the reason in *why). What the
// server answers goes to *wire.
int TlsAccept(TlsStream *stream, std::string *wire, std::string *why);
// The caller's next plain bytes: answers how many (up to size), 0 when none
// are there yet, -1 once the caller closed the session or it broke (*why
// says which).
long TlsRead(TlsStream *stream, uint8_t *buffer, size_t size, std::string *wire, std::string *why);
// Bytes for the caller, sealed into *wire.
void TlsWrite(TlsStream *stream, std::string_view bytes, std::string *wire);
// The end of the session, told to the caller through *wire.
void TlsClose(TlsStream *stream, std::string *wire);

}   // namespace service
