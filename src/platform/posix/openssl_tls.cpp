// The TLS client on OpenSSL: one context for each way of checking the
// service, a session whose two memory buffers are the socket's side of it,
// the handshake and the records moved between those buffers and the socket
// by send and recv, and the pin compared before the session counts as open.
#include "platform/posix/openssl_tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstring>

struct TlsSession {
  std::string host;
  bool pinned = false;
  uint8_t pin[kFingerprintSize] = {};
  SSL *ssl = nullptr;
  BIO *in = nullptr, *out = nullptr;   // the socket's side of the session
  std::string wire;                    // sealed bytes for the socket
  bool ended = false;                  // the socket has no more to give
  bool opened = false;                 // the handshake is done
  bool renegotiationAsked = false;     // the service sent a HelloRequest after it
  NetFailure failure = NetFailure::kUnreachable;
};

namespace {

// One context for each way of checking the service: the roots and the
// name, or the pin alone (then the handshake takes any certificate, and the
// pin is compared before the session opens).
SSL_CTX *Context(bool pinned) {
  static SSL_CTX *contexts[2] = {nullptr, nullptr};
  SSL_CTX *&context = contexts[pinned ? 1 : 0];
  if (context) return context;
  context = SSL_CTX_new(TLS_client_method());
  if (!context) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (pinned) {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context);
  }
  return context;
}

// The verdicts of a chain that reaches no root the system trusts.
bool FromNoTrustedAuthority(long verified) {
  switch (verified) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return true;
    default: return false;
  }
}

// Why a chain that the checks refused was refused, as the library tells it.
NetFailure RefusedFor(long verified) {
  if (FromNoTrustedAuthority(verified)) return NetFailure::kUntrusted;
  switch (verified) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return NetFailure::kOtherName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return NetFailure::kOutOfDate;
    default: return NetFailure::kUnreachable;
  }
}

std::string TlsError(TlsSession &t) {
  long verified = SSL_get_verify_result(t.ssl);
  if (!t.pinned && verified != X509_V_OK) {
    t.failure = RefusedFor(verified);
    return std::string("the certificate: ") + X509_verify_cert_error_string(verified);
  }
  unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (!error) return "the TLS handshake failed";
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return std::string("TLS: ") + text;
}

// Moves sealed bytes to the socket and the socket's bytes into the session;
// false, with why, when the socket broke.
bool Shuttle(TlsSession &t, int fd, std::string *why) {
  while (!t.wire.empty()) {
    ssize_t n = send(fd, t.wire.data(), t.wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
      t.wire.erase(0, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    else {
      *why = std::strerror(errno);
      return false;
    }
  }
  char buffer[4096];
  while (!t.ended) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      t.ended = true;
      break;
    }
    BIO_write(t.in, buffer, static_cast<int>(n));
  }
  return true;
}

void Drain(TlsSession &t) {
  char buffer[4096];
  int n;
  while ((n = BIO_read(t.out, buffer, sizeof buffer)) > 0) t.wire.append(buffer, static_cast<size_t>(n));
}

// SSL_get_error reads the thread's error queue, which must hold nothing of
// an earlier call (another session's shutdown, a failed check): before each
// call on a session it is emptied.
void ClearErrors() { ERR_clear_error(); }

bool IsAddress(const std::string &host) {
  in6_addr any;
  return inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

// The library does not renegotiate, on any system: a service's request to
// (a TLS 1.2 HelloRequest once the handshake is done) is noted, and ends the
// connection at the next read.
void NoteRenegotiation(int written, int, int type, const void *message, size_t length, SSL *, void *session) {
  TlsSession *t = static_cast<TlsSession *>(session);
  if (!written && type == SSL3_RT_HANDSHAKE && length > 0 &&
      static_cast<const uint8_t *>(message)[0] == SSL3_MT_HELLO_REQUEST && t->opened)
    t->renegotiationAsked = true;
}

bool Start(TlsSession &t) {
  SSL_CTX *context = Context(t.pinned);
  t.ssl = context ? SSL_new(context) : nullptr;
  if (!t.ssl) return false;
  t.in = BIO_new(BIO_s_mem());
  t.out = BIO_new(BIO_s_mem());
  SSL_set_bio(t.ssl, t.in, t.out);
  SSL_set_connect_state(t.ssl);
  SSL_set_options(t.ssl, SSL_OP_NO_RENEGOTIATION);
  SSL_set_msg_callback(t.ssl, NoteRenegotiation);
  SSL_set_msg_callback_arg(t.ssl, &t);
  SSL_set_mode(t.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!IsAddress(t.host)) SSL_set_tlsext_host_name(t.ssl, t.host.c_str());
  if (t.pinned) return true;
  X509_VERIFY_PARAM *param = SSL_get0_param(t.ssl);
  return IsAddress(t.host) ? X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str()) == 1
                           : SSL_set1_host(t.ssl, t.host.c_str()) == 1;
}

bool PinMatches(const TlsSession &t) {
  X509 *leaf = SSL_get1_peer_certificate(t.ssl);
  if (!leaf) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = X509_digest(leaf, EVP_sha256(), digest, &length) == 1 && length == kFingerprintSize &&
            std::memcmp(digest, t.pin, kFingerprintSize) == 0;
  X509_free(leaf);
  return ok;
}

}   // namespace

TlsSession *TlsBegin(const std::string &host, const uint8_t *pin) {
  TlsSession *t = new TlsSession;
  t->host = host;
  t->pinned = pin != nullptr;
  if (pin) std::memcpy(t->pin, pin, kFingerprintSize);
  return t;
}

NetState TlsHandshake(TlsSession *t, int fd, std::string *why) {
  if (!t->ssl && !Start(*t)) {
    *why = "TLS could not start";
    return NetState::kFailed;
  }
  if (!Shuttle(*t, fd, why)) return NetState::kFailed;
  ClearErrors();
  int rc = SSL_do_handshake(t->ssl);
  Drain(*t);
  NetState state = NetState::kReaching;
  if (rc == 1) {
    if (t->pinned && !PinMatches(*t)) {
      t->failure = NetFailure::kNotPinned;
      *why = "the certificate does not match the Fingerprint";
      return NetState::kFailed;
    }
    state = NetState::kOpen;
    t->opened = true;
  } else {
    int error = SSL_get_error(t->ssl, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      *why = TlsError(*t);
      return NetState::kFailed;
    }
    if (t->ended) {
      *why = "the service closed the connection during the TLS handshake";
      return NetState::kFailed;
    }
  }
  return Shuttle(*t, fd, why) ? state : NetState::kFailed;
}

int32_t TlsSend(TlsSession *t, int fd, const void *data, uint32_t length, std::string *why) {
  // Sealed bytes wait in wire; while it is long the session takes no more.
  if (t->wire.size() >= 16384) return Shuttle(*t, fd, why) ? 0 : -1;
  ClearErrors();
  int n = SSL_write(t->ssl, data, static_cast<int>(length));
  Drain(*t);
  if (!Shuttle(*t, fd, why)) return -1;
  if (n > 0) return n;
  int error = SSL_get_error(t->ssl, n);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  *why = TlsError(*t);
  return -1;
}

NetState TlsReceive(TlsSession *t, int fd, void *data, uint32_t size, uint32_t *received, std::string *why) {
  *received = 0;
  if (!Shuttle(*t, fd, why)) return NetState::kFailed;
  ClearErrors();
  int n = SSL_read(t->ssl, data, static_cast<int>(size));
  Drain(*t);
  if (t->renegotiationAsked) {
    *why = t->host + " asked to renegotiate TLS, which the library refuses";
    return NetState::kFailed;
  }
  if (n > 0) {
    *received = static_cast<uint32_t>(n);
    return NetState::kOpen;
  }
  int error = SSL_get_error(t->ssl, n);
  if (error == SSL_ERROR_WANT_READ && !t->ended) return NetState::kOpen;
  if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_SYSCALL)
    return NetState::kClosed;
  *why = TlsError(*t);
  return NetState::kFailed;
}

NetFailure TlsFailure(const TlsSession *t) { return t->failure; }

bool TlsSealedWaiting(const TlsSession *t) { return !t->wire.empty(); }

void TlsShutdown(TlsSession *t, int fd) {
  SSL_shutdown(t->ssl);
  ClearErrors();
  Drain(*t);
  std::string why;   // nothing is told of a session that ends
  Shuttle(*t, fd, &why);
}

void TlsEnd(TlsSession *t) {
  if (t->ssl) SSL_free(t->ssl);   // and its two buffers
  delete t;
}
