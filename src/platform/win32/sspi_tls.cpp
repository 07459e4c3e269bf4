// The TLS client on SChannel: credentials for TLS 1.2 and 1.3 only, with
// the certificate left to us (manual validation), the handshake one
// InitializeSecurityContextA at a time as the service's records arrive, our
// own check of the certificate before the connection counts as open, then
// records through EncryptMessage and DecryptMessage with the stream sizes.
#include "platform/win32/sspi_tls.h"

#include <windows.h>
#define SECURITY_WIN32
#include <wincrypt.h>
#include <schannel.h>
#include <sspi.h>

#include <cstdlib>
#include <cstring>

#include "shared/sha256.h"

namespace {

// A record is at most 16 KB of data and its framing; a handshake message may
// span several, which SChannel wants whole.
constexpr uint32_t kInSize = 65536;
constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// Revocation is not asked for, so that it went unchecked is no fault.
constexpr DWORD kRevocationUnchecked = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

struct Crypt32 {
  decltype(&CertFreeCertificateContext) freeCertificate;
  decltype(&CertGetCertificateChain) getChain;               // these two missing before IE 4:
  decltype(&CertVerifyCertificateChainPolicy) verifyChain;   // only pins work there
  decltype(&CertFreeCertificateChain) freeChain;
};

// Shared by every session and filled once by LoadTls. TlsBegin returns no session unless that
// succeeded, so the functions that take a session use the table without a test.
PSecurityFunctionTableA sspi;
Crypt32 crypt;
int loaded;   // 0 not tried, 1 loaded, -1 missing

template <typename F>
void Find(HMODULE dll, const char *name, F *f) {
  *f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
}

PSecurityFunctionTableA LoadSspi(const char *name) {
  HMODULE dll = LoadLibraryA(name);
  if (!dll) return nullptr;
  INIT_SECURITY_INTERFACE_A init;
  Find(dll, "InitSecurityInterfaceA", &init);
  // The table belongs to the DLL, which therefore stays loaded on success.
  PSecurityFunctionTableA table = init ? init() : nullptr;
  if (!table) FreeLibrary(dll);
  return table;
}

bool LoadTls() {
  if (!loaded) {
    sspi = LoadSspi("secur32.dll");
    if (!sspi) sspi = LoadSspi("security.dll");
    HMODULE dll = sspi ? LoadLibraryA("crypt32.dll") : nullptr;
    if (dll) {
      Find(dll, "CertFreeCertificateContext", &crypt.freeCertificate);
      Find(dll, "CertGetCertificateChain", &crypt.getChain);
      Find(dll, "CertVerifyCertificateChainPolicy", &crypt.verifyChain);
      Find(dll, "CertFreeCertificateChain", &crypt.freeChain);
    }
    // crypt starts zeroed, so a missing SSPI table or crypt32.dll leaves freeCertificate null and
    // ends in -1 as well. Either result is final for the process.
    loaded = crypt.freeCertificate ? 1 : -1;
  }
  return loaded > 0;
}

}   // namespace

struct TlsSession {
  CredHandle credentials;
  CtxtHandle context;
  bool started;       // context holds a context
  bool established;   // the handshake ended on our side
  bool peerClosed;
  bool tls12;           // the protocol agreed, where a handshake message after the handshake asks to renegotiate
  NetFailure failure;   // kUnreachable, the zero of calloc, but for the certificate's refusals
  char host[256];
  bool pinned;
  uint8_t pin[kSha256Size];
  SecPkgContext_StreamSizes sizes;
  uint8_t *in;   // records received, not yet taken by SChannel
  uint32_t inUsed;
  uint8_t *out;   // bytes for the service, from outSent to outUsed
  uint32_t outSent, outUsed, outSize;
  uint8_t *plain;   // decrypted, from plainAt to plainUsed
  uint32_t plainAt, plainUsed;
};

namespace {

// The text is a, the host, then b: "the connection to " and " broke" around host "server" give
// "the connection to server broke". It replaces what why held, so details are appended afterwards,
// as FailStatus does.
void Fail(TlsSession *t, char *why, uint32_t size, const char *a, const char *b = "") {
  if (size) why[0] = '\0';
  AppendText(why, size, a);
  AppendText(why, size, t->host);
  AppendText(why, size, b);
}

void FailStatus(TlsSession *t, char *why, uint32_t size, const char *a, SECURITY_STATUS status) {
  Fail(t, why, size, a, " (");
  AppendNumber(why, size, uint32_t(status), true);
  AppendText(why, size, ")");
}

bool Reserve(TlsSession *t, uint32_t size) {
  if (size <= t->outSize) return true;
  // On failure realloc leaves the old block valid, so out is replaced only after the test and
  // queued bytes survive.
  uint8_t *more = static_cast<uint8_t *>(std::realloc(t->out, size));
  if (!more) return false;
  t->out = more;
  t->outSize = size;
  return true;
}

bool Queue(TlsSession *t, const void *data, uint32_t length) {
  if (!Reserve(t, t->outUsed + length)) return false;
  std::memcpy(t->out + t->outUsed, data, length);
  t->outUsed += length;
  return true;
}

// 1 all sent, 0 some still waits, -1 the socket broke.
int Flush(TlsSession *t, SOCKET s) {
  const Winsock *ws = LoadWinsock();
  while (t->outSent < t->outUsed) {
    int n = ws->send(s, reinterpret_cast<const char *>(t->out + t->outSent), int(t->outUsed - t->outSent), 0);
    if (n == SOCKET_ERROR) return ws->WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    // A partial send just moves the start: with 500 bytes queued and 200 taken, the next send
    // offers 300 from offset 200. If the socket would block, outSent remembers the place for the
    // next call.
    t->outSent += uint32_t(n);
  }
  // Both go back to zero only when everything has left, so the buffer is filled from its start
  // again.
  t->outSent = t->outUsed = 0;
  return 1;
}

// 1 bytes came, 0 none now, -1 the far end closed, -2 the socket broke.
int Fill(TlsSession *t, SOCKET s) {
  const Winsock *ws = LoadWinsock();
  // With no room left, recv would be asked for 0 bytes, and its result of 0 would read as the far
  // end closing.
  if (t->inUsed == kInSize) return 0;
  int n = ws->recv(s, reinterpret_cast<char *>(t->in + t->inUsed), int(kInSize - t->inUsed), 0);
  if (n == 0) return -1;
  if (n == SOCKET_ERROR) return ws->WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -2;
  t->inUsed += uint32_t(n);
  return 1;
}

// Keeps what SChannel left unread at the end of in as the start of in.
void KeepExtra(TlsSession *t, const SecBuffer &extra) {
  if (extra.BufferType != SECBUFFER_EXTRA) {
    t->inUsed = 0;
    return;
  }
  // The leftover is found by its length from the end: with 1000 bytes in and 200 extra, bytes 800
  // to 999 move to the front. The ranges may overlap, hence memmove.
  std::memmove(t->in, t->in + t->inUsed - extra.cbBuffer, extra.cbBuffer);
  t->inUsed = extra.cbBuffer;
}

// One InitializeSecurityContextA on what in holds (nothing the first time);
// its token is queued for the service.
SECURITY_STATUS Step(TlsSession *t) {
  SecBuffer input[2] = {{t->inUsed, SECBUFFER_TOKEN, t->in}, {0, SECBUFFER_EMPTY, nullptr}};
  SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, input}, outDesc = {SECBUFFER_VERSION, 1, output};
  ULONG attributes = 0;
  SECURITY_STATUS status =
      sspi->InitializeSecurityContextA(&t->credentials, t->started ? &t->context : nullptr, t->host, kRequest, 0, 0,
                                       t->started ? &inDesc : nullptr, 0, &t->context, &outDesc, &attributes, nullptr);
  if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK) t->started = true;
  if (output[0].pvBuffer) {
    if (!Queue(t, output[0].pvBuffer, output[0].cbBuffer)) status = SEC_E_INSUFFICIENT_MEMORY;
    sspi->FreeContextBuffer(output[0].pvBuffer);
  }
  if (t->started && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) KeepExtra(t, input[1]);
  return status;
}

// The service's certificate: the pinned one, or one the system's roots vouch
// for, for this host name.
bool Verify(TlsSession *t, char *why, uint32_t size) {
  PCCERT_CONTEXT cert = nullptr;
  if (sspi->QueryContextAttributesA(&t->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert) {
    Fail(t, why, size, "", " presented no certificate");
    return false;
  }
  bool ok = false;
  if (t->pinned) {
    uint8_t digest[kSha256Size];
    Sha256Of(cert->pbCertEncoded, cert->cbCertEncoded, digest);
    uint8_t differ = 0;   // byte by byte: no memcmp, whose import the library has not had
    for (uint32_t i = 0; i < kSha256Size; ++i) differ |= uint8_t(digest[i] ^ t->pin[i]);
    ok = differ == 0;
    if (!ok) {
      Fail(t, why, size, "the certificate of ", " is not the pinned one");
      t->failure = NetFailure::kNotPinned;
    }
  } else if (!crypt.getChain || !crypt.verifyChain || !crypt.freeChain) {
    Fail(t, why, size, "this Windows cannot check the certificate of ", " against its roots");
  } else {
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!crypt.getChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
      Fail(t, why, size, "no certificate chain for ");
    } else {
      WCHAR wide[sizeof t->host];
      for (size_t i = 0; i < sizeof t->host; ++i) wide[i] = WCHAR(static_cast<unsigned char>(t->host[i]));
      HTTPSPolicyCallbackData https{};
      https.cbStruct = sizeof https;
      https.dwAuthType = AUTHTYPE_SERVER;
      https.pwszServerName = wide;
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &https;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      BOOL checked = crypt.verifyChain(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
      // The chain's own verdict too: not every system's SSL policy fails a
      // chain that ends short of a root, or at one no store holds.
      DWORD trouble = chain->TrustStatus.dwErrorStatus & ~kRevocationUnchecked;
      crypt.freeChain(chain);
      ok = checked && status.dwError == 0 && trouble == 0;
      // A chain that reaches no trusted root says so before its name or its
      // dates, whichever of them the policy names first.
      bool untrusted = status.dwError == DWORD(CERT_E_UNTRUSTEDROOT) || status.dwError == DWORD(CERT_E_UNTRUSTEDCA) ||
                       status.dwError == DWORD(CERT_E_CHAINING) ||
                       (trouble & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC));
      if (!checked)
        Fail(t, why, size, "the certificate of ", " could not be checked");
      else if (untrusted) {
        Fail(t, why, size, "the certificate of ", " is from no trusted authority");
        t->failure = NetFailure::kUntrusted;
      } else if (status.dwError == DWORD(CERT_E_CN_NO_MATCH)) {
        Fail(t, why, size, "the certificate is not for ");
        t->failure = NetFailure::kOtherName;
      } else if (status.dwError == DWORD(CERT_E_EXPIRED) ||
                 (!status.dwError && (trouble & CERT_TRUST_IS_NOT_TIME_VALID))) {
        Fail(t, why, size, "the certificate of ", " has expired or is not valid yet");
        t->failure = NetFailure::kOutOfDate;
      } else if (status.dwError)
        FailStatus(t, why, size, "the certificate check failed for ", SECURITY_STATUS(status.dwError));
      else if (trouble)
        Fail(t, why, size, "the certificate chain of ", " does not hold");
    }
  }
  crypt.freeCertificate(cert);
  return ok;
}

// Once the handshake ended: the protocol really is TLS 1.2 or later, and
// the certificate passes.
TlsState Open(TlsSession *t, char *why, uint32_t size) {
  SecPkgContext_ConnectionInfo info{};
  if (sspi->QueryContextAttributesA(&t->context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
      !(info.dwProtocol & kProtocols)) {
    Fail(t, why, size, "", " offered no TLS 1.2 or later");
    return TlsState::kFailed;
  }
  t->tls12 = (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) != 0;
  if (sspi->QueryContextAttributesA(&t->context, SECPKG_ATTR_STREAM_SIZES, &t->sizes) != SEC_E_OK) {
    Fail(t, why, size, "no TLS record sizes for ");
    return TlsState::kFailed;
  }
  return Verify(t, why, size) ? TlsState::kOpen : TlsState::kFailed;
}

}   // namespace

// Prepares a session without touching the network: the first message is made by TlsHandshake. On
// failure it returns null with the reason in why and everything allocated here freed; otherwise
// the session lasts until TlsEnd.
TlsSession *TlsBegin(const char *host, const uint8_t *pin, char *why, uint32_t size) {
  if (size) why[0] = '\0';
  if (!LoadTls()) {
    AppendText(why, size, "this Windows has no TLS 1.2");
    return nullptr;
  }
  TlsSession *t = static_cast<TlsSession *>(std::calloc(1, sizeof(TlsSession)));
  if (t) {
    t->in = static_cast<uint8_t *>(std::malloc(kInSize));
    t->plain = static_cast<uint8_t *>(std::malloc(kInSize));
  }
  if (!t || !t->in || !t->plain) {
    if (t) {
      // Either pointer may be null here, which free accepts.
      std::free(t->in);
      std::free(t->plain);
    }
    std::free(t);
    AppendText(why, size, "out of memory");
    return nullptr;
  }
  // calloc zeroed the field and the last byte is not written, so host stays terminated. It serves
  // as the target name for SChannel, the name checked in Verify and the name in the error texts.
  std::strncpy(t->host, host, sizeof t->host - 1);
  // Without a pin the certificate is checked against the system's roots. The pin must have
  // kSha256Size bytes and is copied.
  if (pin) {
    t->pinned = true;
    std::memcpy(t->pin, pin, kSha256Size);
  }
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.grbitEnabledProtocols = kProtocols;
  // NO_DEFAULT_CREDS stops SChannel from picking a client certificate of the user by itself.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry;
  if (sspi->AcquireCredentialsHandleA(nullptr, const_cast<char *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                      nullptr, nullptr, &t->credentials, &expiry) != SEC_E_OK) {
    std::free(t->in);
    std::free(t->plain);
    std::free(t);
    AppendText(why, size, "this Windows has no TLS 1.2");
    return nullptr;
  }
  return t;
}

NetFailure TlsFailure(const TlsSession *t) { return t->failure; }

// Runs the handshake as far as the socket allows and returns kReaching when it would have to wait;
// the progress is kept in the session, so the caller simply calls again. Each round sends what is
// queued, reads, and gives the input to Step. After kOpen the session belongs to TlsPump, TlsTake
// and TlsSend.
TlsState TlsHandshake(TlsSession *t, SOCKET s, char *why, uint32_t size) {
  if (!t->started) {
    SECURITY_STATUS status = Step(t);
    // Nothing has been received yet, so a first message to send is the one good outcome.
    if (status != SEC_I_CONTINUE_NEEDED) {
      FailStatus(t, why, size, "no TLS handshake with ", status);
      return TlsState::kFailed;
    }
  }
  for (;;) {
    // Sending comes before reading because the service may be waiting for our last token before it
    // answers.
    int sent = Flush(t, s);
    if (sent < 0) {
      Fail(t, why, size, "the connection to ", " broke during the TLS handshake");
      return TlsState::kFailed;
    }
    if (sent == 0) return TlsState::kReaching;
    // Open waits until our final handshake bytes have left, as the flush above returned 1.
    if (t->established) return Open(t, why, size);
    int got = Fill(t, s);
    if (got < 0) {
      Fail(t, why, size, "", " ended the connection during the TLS handshake");
      return TlsState::kFailed;
    }
    // Bytes kept from the last step may hold a whole message, so Step goes ahead even when nothing
    // new came.
    if (t->inUsed == 0) return TlsState::kReaching;
    SECURITY_STATUS status = Step(t);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      // While there is room, more bytes may complete the message: read on if some just came,
      // otherwise wait for the next call. A full buffer cannot grow.
      if (t->inUsed < kInSize) {
        if (got == 0) return TlsState::kReaching;
        continue;
      }
      Fail(t, why, size, "a TLS handshake message of ", " is too large");
      return TlsState::kFailed;
    }
    if (status == SEC_E_OK) {
      // Loops once more to send a last token and reach Open. Bytes left in the buffer may already
      // be application records; TlsPump starts with them.
      t->established = true;
    } else if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      Fail(t, why, size, "", " asks for a client certificate");
      return TlsState::kFailed;
    } else if (status == SEC_E_ALGORITHM_MISMATCH || status == SEC_E_UNSUPPORTED_FUNCTION) {
      Fail(t, why, size, "", " speaks no TLS 1.2 or later that this Windows has");
      return TlsState::kFailed;
    } else if (status != SEC_I_CONTINUE_NEEDED) {
      FailStatus(t, why, size, "the TLS handshake failed with ", status);
      return TlsState::kFailed;
    }
  }
}

TlsState TlsPump(TlsSession *t, SOCKET s, char *why, uint32_t size) {
  if (Flush(t, s) < 0) {
    Fail(t, why, size, "the connection to ", " broke");
    return TlsState::kFailed;
  }
  while (t->plainAt == t->plainUsed) {
    if (!t->peerClosed) {
      int got = Fill(t, s);
      if (got == -2) {
        Fail(t, why, size, "the connection to ", " broke");
        return TlsState::kFailed;
      }
      t->peerClosed = got == -1;
    }
    if (t->inUsed == 0) break;
    SecBuffer b[4] = {{t->inUsed, SECBUFFER_DATA, t->in},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS status = sspi->DecryptMessage(&t->context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) break;
    if (status == SEC_I_CONTEXT_EXPIRED) {   // the service's close_notify
      t->peerClosed = true;
      t->inUsed = 0;
      break;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      FailStatus(t, why, size, "a bad TLS record from ", status);
      return TlsState::kFailed;
    }
    SecBuffer extra = {0, SECBUFFER_EMPTY, nullptr};
    t->plainAt = t->plainUsed = 0;
    for (SecBuffer &one : b) {
      if (one.BufferType == SECBUFFER_DATA && one.cbBuffer) {
        std::memcpy(t->plain, one.pvBuffer, one.cbBuffer);
        t->plainUsed = one.cbBuffer;
      }
      if (one.BufferType == SECBUFFER_EXTRA) extra = one;
    }
    KeepExtra(t, extra);
    // Under TLS 1.2 a message of the handshake after it asks to renegotiate,
    // which the library does not do on any system: the call ends, saying so.
    // Under TLS 1.3 it is a ticket or a key update, for
    // InitializeSecurityContextA.
    if (status == SEC_I_RENEGOTIATE && t->tls12) {
      Fail(t, why, size, "", " asked to renegotiate TLS, which the library refuses");
      return TlsState::kFailed;
    }
    if (status == SEC_I_RENEGOTIATE) {
      status = Step(t);
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        FailStatus(t, why, size, "a bad TLS message from ", status);
        return TlsState::kFailed;
      }
      if (Flush(t, s) < 0) {
        Fail(t, why, size, "the connection to ", " broke");
        return TlsState::kFailed;
      }
    }
    if (t->peerClosed && t->plainAt == t->plainUsed && t->inUsed == 0) break;
  }
  if (t->peerClosed && t->plainAt == t->plainUsed) return TlsState::kClosed;
  return TlsState::kOpen;
}

uint32_t TlsTake(TlsSession *t, void *data, uint32_t size) {
  uint32_t n = t->plainUsed - t->plainAt;
  if (n > size) n = size;
  // With 10 bytes waiting and room for 4, this gives 4 and leaves 6 for the next call; 0 means
  // nothing is waiting.
  std::memcpy(data, t->plain + t->plainAt, n);
  t->plainAt += n;
  return n;
}

// Returns how many bytes of data were taken, which may be fewer than length, or -1 when the
// connection broke. On 0 nothing was taken and the caller offers the same data again.
int32_t TlsSend(TlsSession *t, SOCKET s, const void *data, uint32_t length) {
  int sent = Flush(t, s);
  if (sent <= 0) return sent;
  // One record per call: if the limit is 16384, a length of 20000 takes 16384 and leaves 3616 to
  // the caller.
  uint32_t n = length < t->sizes.cbMaximumMessage ? length : t->sizes.cbMaximumMessage;
  uint32_t header = t->sizes.cbHeader, trailer = t->sizes.cbTrailer;
  // May move out, so the buffer pointers below are formed afterwards. The flush above emptied the
  // queue, so the record can start at offset 0.
  if (!Reserve(t, header + n + trailer)) return 0;
  std::memcpy(t->out + header, data, n);
  SecBuffer b[4] = {{header, SECBUFFER_STREAM_HEADER, t->out},
                    {n, SECBUFFER_DATA, t->out + header},
                    {trailer, SECBUFFER_STREAM_TRAILER, t->out + header + n},
                    {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
  if (sspi->EncryptMessage(&t->context, 0, &desc, 0) != SEC_E_OK) return -1;
  t->outSent = 0;
  // Uses the sizes EncryptMessage wrote back, since the trailer can come out shorter than the room
  // reserved for it.
  t->outUsed = b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer;
  // Once encrypted, the data counts as taken even if part of the record still waits; later flushes
  // send the rest. Offering it again would send it twice.
  return Flush(t, s) < 0 ? -1 : int32_t(n);
}

void TlsEnd(TlsSession *t) {
  // The context goes before the credentials it was made from. The socket is left to the caller.
  if (t->started) sspi->DeleteSecurityContext(&t->context);
  sspi->FreeCredentialsHandle(&t->credentials);
  std::free(t->in);
  std::free(t->out);
  std::free(t->plain);
  std::free(t);
}
