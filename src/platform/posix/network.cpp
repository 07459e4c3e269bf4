// Connections across the network on Linux: non-blocking sockets, the name
// looked up on a thread of its own (which owns its copies, so a connection
// closed meanwhile leaves it nothing to touch), each address tried in turn,
// and TLS with OpenSSL over memory buffers, so that every byte on the
// socket goes through send and recv here without SIGPIPE or waiting.
//
// TLS is 1.2 or later. Without a pin the system's trusted roots and the
// host name decide (SSL_CERT_FILE and SSL_CERT_DIR point OpenSSL elsewhere);
// with one, the SHA-256 of the service's leaf certificate must equal it.
// Either way the connection is open only once the check passed, so nothing
// of the caller's is sent to a service that failed it.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/network.h"
#include "platform/posix/network_descriptor.h"

namespace {

// The name lookup, shared by the connection and its thread.
struct Lookup {
  std::mutex lock;
  bool done = false;
  std::string host, port;
  int rc = 0;
  std::vector<sockaddr_storage> addresses;
};

enum class Stage { kLookup, kConnecting, kHandshake, kOpen, kFailed, kClosed };

struct Connection {
  bool used = false;
  Stage stage = Stage::kLookup;
  std::string host, why;
  bool tls = false, pinned = false;
  uint8_t pin[kFingerprintSize] = {};
  std::shared_ptr<Lookup> lookup;
  std::vector<sockaddr_storage> addresses;
  size_t next = 0;
  int fd = -1;
  SSL *ssl = nullptr;
  BIO *in = nullptr, *out = nullptr;   // the socket's side of the TLS session
  std::string wire;                    // sealed bytes for the socket
  bool ended = false;                  // the socket has no more to give
};

// A connection's handle is its place here; a place is used again once its
// connection is closed. As many as the callers hold: korvel-line has one a
// modem.
std::vector<Connection> slots;

void Tell(char *why, uint32_t size, const std::string &text) {
  if (!size) return;
  std::strncpy(why, text.c_str(), size - 1);
  why[size - 1] = '\0';
}

Connection *Find(NetConnection handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= slots.size() || !slots[handle].used) return nullptr;
  return &slots[handle];
}

void Resolve(std::shared_ptr<Lookup> lookup) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  int rc = getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &found);
  std::vector<sockaddr_storage> addresses;
  for (addrinfo *a = rc == 0 ? found : nullptr; a; a = a->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    addresses.push_back(address);
  }
  if (found) freeaddrinfo(found);
  std::lock_guard<std::mutex> hold(lookup->lock);
  lookup->rc = rc;
  lookup->addresses.swap(addresses);
  lookup->done = true;
}

// One context for each way of checking the service: the roots and the
// name, or the pin alone (then the handshake takes any certificate, and the
// pin is compared before the connection opens).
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

void Fail(Connection &c, const std::string &why) {
  c.stage = Stage::kFailed;
  c.why = why;
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

std::string TlsError(Connection &c) {
  long verified = SSL_get_verify_result(c.ssl);
  if (!c.pinned && verified != X509_V_OK) return std::string("the certificate: ") + X509_verify_cert_error_string(verified);
  unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (!error) return "the TLS handshake failed";
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return std::string("TLS: ") + text;
}

// Moves sealed bytes to the socket and the socket's bytes into the session;
// false when the socket broke.
bool Shuttle(Connection &c) {
  while (!c.wire.empty()) {
    ssize_t n = send(c.fd, c.wire.data(), c.wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) c.wire.erase(0, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    else {
      c.why = std::strerror(errno);
      return false;
    }
  }
  char buffer[4096];
  while (!c.ended) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      c.why = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      c.ended = true;
      break;
    }
    BIO_write(c.in, buffer, static_cast<int>(n));
  }
  return true;
}

void Drain(Connection &c) {
  char buffer[4096];
  int n;
  while ((n = BIO_read(c.out, buffer, sizeof buffer)) > 0) c.wire.append(buffer, static_cast<size_t>(n));
}

bool IsAddress(const std::string &host) {
  in6_addr any;
  return inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

bool StartTls(Connection &c) {
  SSL_CTX *context = Context(c.pinned);
  c.ssl = context ? SSL_new(context) : nullptr;
  if (!c.ssl) return false;
  c.in = BIO_new(BIO_s_mem());
  c.out = BIO_new(BIO_s_mem());
  SSL_set_bio(c.ssl, c.in, c.out);
  SSL_set_connect_state(c.ssl);
  SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!IsAddress(c.host)) SSL_set_tlsext_host_name(c.ssl, c.host.c_str());
  if (c.pinned) return true;
  X509_VERIFY_PARAM *param = SSL_get0_param(c.ssl);
  return IsAddress(c.host) ? X509_VERIFY_PARAM_set1_ip_asc(param, c.host.c_str()) == 1
                           : SSL_set1_host(c.ssl, c.host.c_str()) == 1;
}

bool PinMatches(Connection &c) {
  X509 *leaf = SSL_get1_peer_certificate(c.ssl);
  if (!leaf) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = X509_digest(leaf, EVP_sha256(), digest, &length) == 1 && length == kFingerprintSize &&
            std::memcmp(digest, c.pin, kFingerprintSize) == 0;
  X509_free(leaf);
  return ok;
}

// To the next address; Fail once none is left.
void ConnectNext(Connection &c) {
  while (c.next < c.addresses.size()) {
    const sockaddr_storage &address = c.addresses[c.next++];
    socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    c.fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      c.why = std::string("a socket: ") + std::strerror(errno);
      continue;
    }
    // A line of the call is one write and waits for its answer: holding it
    // back for the ACK of the last one only adds the far end's delayed ACK.
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(c.fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 || errno == EINPROGRESS) {
      c.stage = Stage::kConnecting;
      return;
    }
    c.why = std::strerror(errno);
    close(c.fd);
    c.fd = -1;
  }
  Fail(c, c.why.empty() ? "no address" : c.why);
}

void Handshake(Connection &c) {
  int rc = SSL_do_handshake(c.ssl);
  Drain(c);
  if (rc == 1) {
    if (c.pinned && !PinMatches(c)) {
      Fail(c, "the certificate does not match the Fingerprint");
      return;
    }
    c.stage = Stage::kOpen;
  } else {
    int error = SSL_get_error(c.ssl, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      Fail(c, TlsError(c));
      return;
    }
    if (c.ended) {
      Fail(c, "the service closed the connection during the TLS handshake");
      return;
    }
  }
  if (!Shuttle(c)) Fail(c, c.why);
}

void Advance(Connection &c) {
  if (c.stage == Stage::kLookup) {
    std::lock_guard<std::mutex> hold(c.lookup->lock);
    if (!c.lookup->done) return;
    if (c.lookup->rc != 0) {
      Fail(c, gai_strerror(c.lookup->rc));
      return;
    }
    c.addresses.swap(c.lookup->addresses);
    c.lookup.reset();
    ConnectNext(c);
  }
  if (c.stage == Stage::kConnecting) {
    pollfd p{c.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      c.why = std::strerror(error);
      close(c.fd);
      c.fd = -1;
      ConnectNext(c);
      return;
    }
    if (!c.tls) {
      c.stage = Stage::kOpen;
      return;
    }
    if (!StartTls(c)) {
      Fail(c, "TLS could not start");
      return;
    }
    c.stage = Stage::kHandshake;
  }
  if (c.stage == Stage::kHandshake) {
    if (!Shuttle(c)) {
      Fail(c, c.why);
      return;
    }
    Handshake(c);
  }
}

NetConnection Connect(const NetTarget *target, char *why, uint32_t size) {
  size_t slot = 0;
  while (slot < slots.size() && slots[slot].used) ++slot;
  if (slot == slots.size()) slots.emplace_back();
  Connection &c = slots[slot];
  c = Connection{};
  c.used = true;
  c.host = target->host;
  c.tls = target->tls;
  c.pinned = target->tls && target->fingerprint;
  if (c.pinned) std::memcpy(c.pin, target->fingerprint, kFingerprintSize);
  c.lookup = std::make_shared<Lookup>();
  c.lookup->host = c.host;
  c.lookup->port = std::to_string(target->port);
  try {
    std::thread(Resolve, c.lookup).detach();
  } catch (const std::system_error &) {   // no thread to be had: no exception leaves the library
    c = Connection{};
    Tell(why, size, "no thread for the name lookup");
    return kNoConnection;
  }
  return static_cast<NetConnection>(slot);
}

NetState Poll(NetConnection handle, char *why, uint32_t size) {
  Connection *c = Find(handle);
  if (!c) {
    Tell(why, size, "no such connection");
    return NetState::kFailed;
  }
  Advance(*c);
  switch (c->stage) {
    case Stage::kOpen: return NetState::kOpen;
    case Stage::kClosed: return NetState::kClosed;
    case Stage::kFailed: Tell(why, size, c->why); return NetState::kFailed;
    default: return NetState::kReaching;
  }
}

int32_t Send(NetConnection handle, const void *data, uint32_t length) {
  Connection *c = Find(handle);
  if (!c || c->stage != Stage::kOpen) return -1;
  if (!c->tls) {
    ssize_t n = send(c->fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Fail(*c, std::strerror(errno));
    return -1;
  }
  // Sealed bytes wait in wire; while it is long the session takes no more.
  if (c->wire.size() >= 16384) {
    if (!Shuttle(*c)) {
      Fail(*c, c->why);
      return -1;
    }
    return 0;
  }
  int n = SSL_write(c->ssl, data, static_cast<int>(length));
  Drain(*c);
  if (!Shuttle(*c)) {
    Fail(*c, c->why);
    return -1;
  }
  if (n > 0) return n;
  int error = SSL_get_error(c->ssl, n);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  Fail(*c, TlsError(*c));
  return -1;
}

int32_t Receive(NetConnection handle, void *data, uint32_t size) {
  Connection *c = Find(handle);
  if (!c || c->stage != Stage::kOpen) return -1;
  if (!c->tls) {
    ssize_t n = recv(c->fd, data, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<int32_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n == 0) c->stage = Stage::kClosed;
    else Fail(*c, std::strerror(errno));
    return -1;
  }
  if (!Shuttle(*c)) {
    Fail(*c, c->why);
    return -1;
  }
  int n = SSL_read(c->ssl, data, static_cast<int>(size));
  Drain(*c);
  if (n > 0) return n;
  int error = SSL_get_error(c->ssl, n);
  if (error == SSL_ERROR_WANT_READ && !c->ended) return 0;
  if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_SYSCALL) {
    c->stage = Stage::kClosed;
    return -1;
  }
  Fail(*c, TlsError(*c));
  return -1;
}

// The session's end goes out if the socket takes it at once; nothing waits.
void Close(NetConnection handle) {
  Connection *c = Find(handle);
  if (!c) return;
  if (c->ssl) {
    if (c->stage == Stage::kOpen && c->fd >= 0) {
      SSL_shutdown(c->ssl);
      Drain(*c);
      Shuttle(*c);
    }
    SSL_free(c->ssl);   // and its two buffers
  }
  if (c->fd >= 0) close(c->fd);
  *c = Connection{};
}

}  // namespace

int NetDescriptor(NetConnection handle, short *events) {
  Connection *c = Find(handle);
  if (!c || c->fd < 0 || c->stage == Stage::kLookup || c->stage == Stage::kFailed) return -1;
  *events = c->stage == Stage::kConnecting || !c->wire.empty() ? POLLOUT : POLLIN;
  if (c->stage != Stage::kConnecting) *events |= POLLIN;
  return c->fd;
}

const NetworkSeam &SystemNetwork() {
  static const NetworkSeam seam = {Connect, Poll, Send, Receive, Close};
  return seam;
}
