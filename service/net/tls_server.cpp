// The service's side of TLS over memory buffers: OpenSSL reads the caller's
// bytes from one and writes its own into the other, which the poll loop
// sends with the plain callers' code (no signal on a broken line, no
// blocking). A key that needs a password is refused rather than asked for.
#include "service/net/tls_server.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace service {

struct TlsContext {
  SSL_CTX *ssl = nullptr;
};

struct TlsStream {
  SSL *ssl = nullptr;
  BIO *in = nullptr;    // heard from the caller, for OpenSSL to read
  BIO *out = nullptr;   // what OpenSSL says, for the socket
};

namespace {

// OpenSSL's reason for the last thing that failed (its first error, the
// others being the callers that passed it on), and the queue emptied.
std::string Reason() {
  unsigned long code = ERR_peek_error();
  const char *reason = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : "no reason given";
}

int NoPassword(char *, int, int, void *) { return -1; }

void Drain(TlsStream *stream, std::string *wire) {
  char buffer[4096];
  int n;
  while (BIO_ctrl_pending(stream->out) > 0 && (n = BIO_read(stream->out, buffer, sizeof buffer)) > 0)
    wire->append(buffer, static_cast<size_t>(n));
}

// A certificate's time in UTC, "2027-01-02 00:00:00 UTC".
std::string UtcText(const ASN1_TIME *time) {
  struct tm when = {};
  char text[32];
  if (ASN1_TIME_to_tm(time, &when) != 1 || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when))
    return "a time that cannot be read";
  return text;
}

bool Readable(const std::string &path, std::string *error) {
  if (access(path.c_str(), R_OK) == 0) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}

}   // namespace

TlsContext *OpenTlsContext(const std::string &certFile, const std::string &keyFile, std::string *error) {
  if (!Readable(certFile, error) || !Readable(keyFile, error)) return nullptr;
  ERR_clear_error();
  auto context = new TlsContext;
  context->ssl = SSL_CTX_new(TLS_server_method());
  auto fail = [&](const std::string &why) {
    *error = why + " (" + Reason() + ")";
    CloseTlsContext(context);
    return nullptr;
  };
  if (!context->ssl || SSL_CTX_set_min_proto_version(context->ssl, TLS1_2_VERSION) != 1)
    return fail("cannot set up TLS");
  // One session per call, never resumed; no renegotiation mid-call.
  SSL_CTX_set_options(context->ssl, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(context->ssl, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(context->ssl, 0);
  SSL_CTX_set_default_passwd_cb(context->ssl, NoPassword);
  if (SSL_CTX_use_certificate_chain_file(context->ssl, certFile.c_str()) != 1)
    return fail(certFile + ": not a certificate chain in PEM");

  FILE *file = std::fopen(keyFile.c_str(), "r");
  EVP_PKEY *key = file ? PEM_read_PrivateKey(file, nullptr, NoPassword, nullptr) : nullptr;
  if (file) std::fclose(file);
  if (!key) return fail(keyFile + ": not a private key in PEM without a password");
  int used = SSL_CTX_use_PrivateKey(context->ssl, key);
  EVP_PKEY_free(key);
  if (used != 1 || SSL_CTX_check_private_key(context->ssl) != 1)
    return fail(keyFile + ": not the key of the certificate in " + certFile);
  return context;
}

std::string TlsValidUntil(const TlsContext *context) {
  return UtcText(X509_get0_notAfter(SSL_CTX_get0_certificate(context->ssl)));
}

std::string TlsOutOfDates(const TlsContext *context) {
  const X509 *served = SSL_CTX_get0_certificate(context->ssl);
  const ASN1_TIME *from = X509_get0_notBefore(served), *until = X509_get0_notAfter(served);
  if (X509_cmp_current_time(from) > 0) return "the certificate is not valid before " + UtcText(from);
  if (X509_cmp_current_time(until) < 0) return "the certificate expired on " + UtcText(until);
  return "";
}

void CloseTlsContext(TlsContext *context) {
  if (!context) return;
  SSL_CTX_free(context->ssl);
  delete context;
}

TlsStream *NewTlsStream(TlsContext *context) {
  auto stream = new TlsStream;
  stream->ssl = SSL_new(context->ssl);
  stream->in = BIO_new(BIO_s_mem());
  stream->out = BIO_new(BIO_s_mem());
  if (!stream->ssl || !stream->in || !stream->out) {
    BIO_free(stream->in);
    BIO_free(stream->out);
    SSL_free(stream->ssl);
    delete stream;
    ERR_clear_error();
    return nullptr;
  }
  // An empty buffer is "more to come", not the end of the connection.
  BIO_set_mem_eof_return(stream->in, -1);
  BIO_set_mem_eof_return(stream->out, -1);
  SSL_set_bio(stream->ssl, stream->in, stream->out);
  SSL_set_accept_state(stream->ssl);
  return stream;
}

void FreeTlsStream(TlsStream *stream) {
  if (!stream) return;
  SSL_free(stream->ssl);   // and both buffers with it
  delete stream;
}

void TlsHeard(TlsStream *stream, const uint8_t *bytes, size_t length) {
  while (length > 0) {
    int n = BIO_write(stream->in, bytes, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

int TlsAccept(TlsStream *stream, std::string *wire, std::string *why) {
  ERR_clear_error();
  int rc = SSL_accept(stream->ssl);
  Drain(stream, wire);   // the server's flight, or the alert that ends it
  if (rc == 1) return 1;
  if (SSL_get_error(stream->ssl, rc) == SSL_ERROR_WANT_READ) return 0;
  *why = "handshake failed: " + Reason();
  return -1;
}

long TlsRead(TlsStream *stream, uint8_t *buffer, size_t size, std::string *wire, std::string *why) {
  ERR_clear_error();
  int n = SSL_read(stream->ssl, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
  Drain(stream, wire);
  if (n > 0) return n;
  switch (SSL_get_error(stream->ssl, n)) {
    case SSL_ERROR_WANT_READ: return 0;
    case SSL_ERROR_ZERO_RETURN: *why = "the caller hung up"; break;
    default: *why = "the TLS session broke: " + Reason(); break;
  }
  return -1;
}

void TlsWrite(TlsStream *stream, std::string_view bytes, std::string *wire) {
  ERR_clear_error();
  // Into memory, so it takes all at once; a broken session takes nothing.
  if (!bytes.empty() && SSL_write(stream->ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0) ERR_clear_error();
  Drain(stream, wire);
}

void TlsClose(TlsStream *stream, std::string *wire) {
  if (!SSL_is_init_finished(stream->ssl)) return;
  ERR_clear_error();
  SSL_shutdown(stream->ssl);
  ERR_clear_error();
  Drain(stream, wire);
}

}   // namespace service
