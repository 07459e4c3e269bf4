// The Windows network backend under Wine, against servers that
// wine_network.sh started on 127.0.0.1 and named in the environment:
//   KORVEL_NET_TCP      a korvel-service (plain TCP)
//   KORVEL_NET_REFUSED  a port where nobody listens
//   KORVEL_NET_HUNG     a port whose backlog is full: a connect never ends
//   KORVEL_NET_TLS      a TLS server that answers each line reversed
//   KORVEL_NET_SILENT   a TLS server with the same certificate that logs
//                       what it receives
//   KORVEL_NET_OLD      the same, but with TLS 1.1 at most
//   KORVEL_NET_PIN      the SHA-256 of that certificate, hex pairs
//   KORVEL_NET_RENEGOTIATES  a TLS 1.2 server with that certificate that asks
//                       to renegotiate once the line "renegotiate now" came
//   KORVEL_NET_CA       an authority of the run's own, in no store (PEM)
//   KORVEL_NET_CHAINLESS  a TLS server with a certificate for localhost that
//                       authority signed, sent without the authority
//   KORVEL_NET_CHAINED  the same, sent with the authority
//   KORVEL_NET_EXPIRED  one the authority signed that has expired, with it
#include <windows.h>
#include <wincrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/network.h"
#include "wire/protocol.h"

namespace {

uint16_t PortOf(const char *name) {
  const char *value = std::getenv(name);
  return value ? uint16_t(std::atoi(value)) : 0;
}

std::string Pin() {
  std::string pin;
  const char *hex = std::getenv("KORVEL_NET_PIN");
  for (const char *p = hex ? hex : ""; p[0] && p[1];) {
    if (*p == ':') {
      ++p;
      continue;
    }
    pin += char(std::strtol(std::string(p, 2).c_str(), nullptr, 16));
    p += 2;
  }
  return pin;
}

struct Reached {
  NetConnection connection;
  NetState state;
  std::string why;
};

// Starts the connection and polls it until it is open or failed; a bound
// far beyond any loopback connection keeps a broken run from hanging.
Reached Reach(const char *host, uint16_t port, bool tls, const uint8_t *fingerprint) {
  const NetworkSeam &net = SystemNetwork();
  NetTarget target = {host, port, tls, fingerprint};
  char why[200] = "";
  Reached r = {net.Connect(&target, why, sizeof why), NetState::kFailed, why};
  if (r.connection == kNoConnection) return r;
  DWORD start = GetTickCount();
  while ((r.state = net.Poll(r.connection, why, sizeof why)) == NetState::kReaching && GetTickCount() - start < 20000)
    Sleep(5);
  r.why = why;
  return r;
}

void SendAll(NetConnection c, const std::string &data) {
  const NetworkSeam &net = SystemNetwork();
  char why[200];
  size_t at = 0;
  DWORD start = GetTickCount();
  while (at < data.size() && GetTickCount() - start < 20000) {
    int32_t n = net.Send(c, data.data() + at, uint32_t(data.size() - at));
    ASSERT_GE(n, 0);
    at += size_t(n);
    net.Poll(c, why, sizeof why);
    if (!n) Sleep(5);
  }
  EXPECT_EQ(at, data.size());
}

// Bytes until want of them came, the far end closed or the bound passed.
std::string ReceiveSome(NetConnection c, size_t want) {
  const NetworkSeam &net = SystemNetwork();
  char why[200];
  std::string got;
  DWORD start = GetTickCount();
  while (got.size() < want && GetTickCount() - start < 20000) {
    if (net.Poll(c, why, sizeof why) != NetState::kOpen) break;
    char buffer[256];
    int32_t n = net.Receive(c, buffer, sizeof buffer);
    if (n < 0) break;
    got.append(buffer, size_t(n));
    if (!n) Sleep(5);
  }
  return got;
}

// The service greets the caller, and answers a line that is no login with
// a NAK.
TEST(Tcp, ConnectsAndExchangesByNumberAndByName) {
  for (const char *host : {"127.0.0.1", "localhost"}) {
    Reached r = Reach(host, PortOf("KORVEL_NET_TCP"), false, nullptr);
    ASSERT_NE(r.connection, kNoConnection) << host << ": " << r.why;
    EXPECT_EQ(r.state, NetState::kOpen) << host << ": " << r.why;
    SendAll(r.connection, "not a login\r\n");
    const std::string greetingAndNak = std::string(kReadyWord) + "\x15";
    EXPECT_EQ(ReceiveSome(r.connection, greetingAndNak.size()), greetingAndNak) << host;
    SystemNetwork().Close(r.connection);
  }
}

TEST(Tcp, RefusedPortFails) {
  Reached r = Reach("127.0.0.1", PortOf("KORVEL_NET_REFUSED"), false, nullptr);
  ASSERT_NE(r.connection, kNoConnection) << r.why;
  EXPECT_EQ(r.state, NetState::kFailed);
  EXPECT_NE(r.why.find("refused"), std::string::npos) << r.why;
  char byte = 'x';
  EXPECT_EQ(SystemNetwork().Send(r.connection, &byte, 1), -1);
  EXPECT_EQ(SystemNetwork().Receive(r.connection, &byte, 1), -1);
  SystemNetwork().Close(r.connection);
}

// A connection still being reached ends at once: a connect that no one
// answers, and a name still being looked up (its thread finishes alone).
TEST(Tcp, CloseWhileReachingReturnsAtOnce) {
  const NetworkSeam &net = SystemNetwork();
  char why[200];
  NetTarget hung = {"127.0.0.1", PortOf("KORVEL_NET_HUNG"), false, nullptr};
  NetConnection c = net.Connect(&hung, why, sizeof why);
  ASSERT_NE(c, kNoConnection) << why;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(net.Poll(c, why, sizeof why), NetState::kReaching) << why;
    Sleep(10);
  }
  DWORD start = GetTickCount();
  net.Close(c);
  EXPECT_LT(GetTickCount() - start, 2000u);

  NetTarget named = {"localhost", PortOf("KORVEL_NET_TCP"), false, nullptr};
  for (int i = 0; i < 20; ++i) {
    c = net.Connect(&named, why, sizeof why);
    ASSERT_NE(c, kNoConnection) << why;
    net.Close(c);
  }
  Sleep(500);   // the lookups end after their connections
}

TEST(Tls, RightPinExchanges) {
  std::string pin = Pin();
  ASSERT_EQ(pin.size(), kFingerprintSize);
  for (const char *host : {"127.0.0.1", "localhost"}) {
    Reached r = Reach(host, PortOf("KORVEL_NET_TLS"), true, reinterpret_cast<const uint8_t *>(pin.data()));
    ASSERT_NE(r.connection, kNoConnection) << r.why;
    ASSERT_EQ(r.state, NetState::kOpen) << host << ": " << r.why;
    SendAll(r.connection, "hello, service\n");
    EXPECT_EQ(ReceiveSome(r.connection, 15), "ecivres ,olleh\n") << host;
    // More than one record's worth each way. The server answers each piece
    // it read with a line feed of its own, so only the letters are counted.
    const std::ptrdiff_t kLetters = 40000;
    SendAll(r.connection, std::string(kLetters, 'a') + "\n");
    std::string back, more;
    while (std::count(back.begin(), back.end(), 'a') < kLetters && !(more = ReceiveSome(r.connection, 1)).empty())
      back += more;
    EXPECT_EQ(std::count(back.begin(), back.end(), 'a'), kLetters) << host;
    EXPECT_EQ(back.find_first_not_of("a\n"), std::string::npos) << host;
    SystemNetwork().Close(r.connection);
  }
}

// The library does not renegotiate: a service that asks to ends the
// connection, and the reason says so.
TEST(Tls, ARenegotiationEndsTheConnection) {
  std::string pin = Pin();
  Reached r =
      Reach("127.0.0.1", PortOf("KORVEL_NET_RENEGOTIATES"), true, reinterpret_cast<const uint8_t *>(pin.data()));
  ASSERT_EQ(r.state, NetState::kOpen) << r.why;
  SendAll(r.connection, "renegotiate now\n");
  char why[200] = "";
  NetState state = NetState::kOpen;
  DWORD start = GetTickCount();
  while ((state = SystemNetwork().Poll(r.connection, why, sizeof why)) == NetState::kOpen &&
         GetTickCount() - start < 20000) {
    char buffer[256];
    SystemNetwork().Receive(r.connection, buffer, sizeof buffer);
    Sleep(5);
  }
  EXPECT_EQ(state, NetState::kFailed);
  EXPECT_NE(std::string(why).find("asked to renegotiate TLS"), std::string::npos) << why;
  SystemNetwork().Close(r.connection);
}

// A TLS connection to server as host, and how it stands once reached: the
// reason must hold reason, and a connection that failed sends nothing (the
// marker never leaves: wine_network.sh looks for it at the servers).
struct TlsCase {
  const char *host;
  const char *server;
  const uint8_t *fingerprint;
  NetState state;
  const char *reason;   // null: any
};

void ExpectReached(const TlsCase &k) {
  Reached r = Reach(k.host, PortOf(k.server), true, k.fingerprint);
  ASSERT_NE(r.connection, kNoConnection) << r.why;
  EXPECT_EQ(r.state, k.state) << k.host << ", " << k.server << ": " << r.why;
  if (k.reason) {
    EXPECT_NE(r.why.find(k.reason), std::string::npos) << k.host << ", " << k.server << ": " << r.why;
  }
  std::printf("%s, %s: %s\n", k.host, k.server, r.why.c_str());
  static const char kMarker[] = "MARKER-NEVER-SENT";
  if (k.state == NetState::kFailed) {
    EXPECT_EQ(SystemNetwork().Send(r.connection, kMarker, sizeof kMarker - 1), -1);
  }
  SystemNetwork().Close(r.connection);
}

// A certificate that fails its check, or a protocol older than TLS 1.2,
// fails the connection before it opens. Without a pin the chain must end
// at a root a store holds: a certificate of an authority that none holds
// fails whether the service sends the authority along or not, though a
// system's SSL policy may let a chain that ends short pass.
TEST(Tls, UnverifiedOrOldServiceFailsBeforeAnyByte) {
  std::string pin = Pin(), wrong = pin;
  ASSERT_EQ(wrong.size(), kFingerprintSize);
  wrong[7] ^= 1;
  const uint8_t *right = reinterpret_cast<const uint8_t *>(pin.data());
  const uint8_t *wrongPin = reinterpret_cast<const uint8_t *>(wrong.data());
  const NetState failed = NetState::kFailed;
  const TlsCase cases[] = {
      {"127.0.0.1", "KORVEL_NET_SILENT", wrongPin, failed, "is not the pinned one"},
      {"localhost", "KORVEL_NET_SILENT", nullptr, failed, "is from no trusted authority"},
      {"127.0.0.1", "KORVEL_NET_OLD", right, failed, "the TLS handshake failed with 127.0.0.1"},
      {"localhost", "KORVEL_NET_CHAINLESS", nullptr, failed, "is from no trusted authority"},
      {"localhost", "KORVEL_NET_CHAINED", nullptr, failed, "is from no trusted authority"},
      {"localhost", "KORVEL_NET_EXPIRED", nullptr, failed, "is from no trusted authority"},
  };
  for (const TlsCase &k : cases) ExpectReached(k);
}

// The authority's PEM into the machine's Root store of this prefix, as an
// administrator trusts a company's own authority.
bool TrustAuthority(const char *pemFile) {
  std::ifstream in(pemFile ? pemFile : "");
  std::stringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  DWORD size = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return false;
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE *>(&der[0]), &size, nullptr,
                       nullptr);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (!root) return false;
  BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()),
                                                size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added != FALSE;
}

// Run on its own, in a prefix of its own (the system reads its roots once a
// process): once the authority is trusted its certificates open, sent with
// it or without, and one past its dates still fails.
TEST(TrustedAuthority, OpensOnlyWithinItsDates) {
  ASSERT_TRUE(TrustAuthority(std::getenv("KORVEL_NET_CA")));
  const TlsCase cases[] = {
      {"localhost", "KORVEL_NET_CHAINLESS", nullptr, NetState::kOpen, nullptr},
      {"localhost", "KORVEL_NET_CHAINED", nullptr, NetState::kOpen, nullptr},
      {"localhost", "KORVEL_NET_EXPIRED", nullptr, NetState::kFailed, "has expired"},
  };
  for (const TlsCase &k : cases) ExpectReached(k);
}

}   // namespace
