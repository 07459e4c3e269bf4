// The network seam's TLS client against a TLS 1.2 server of the test's own
// that asks to renegotiate once the client's line came. The library does
// not renegotiate on any system: the connection fails, and says why, where
// OpenSSL alone would have gone along. Time limits are hang guards only.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "netmodem/book.h"
#include "platform/network.h"
#include "platform/posix/monotonic.h"
#include "tests/posix/loopback_listener.h"
#include "tests/posix/tls_certs.h"
#include "tests/support.h"

namespace {

constexpr uint64_t kPatienceMs = 10000;

// Accepts one caller on listener, reads its first line, asks it to
// renegotiate, and keeps reading until it hangs up.
void RenegotiatingServer(int listener, const TlsCerts &certs) {
  SSL_CTX *context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_use_certificate_chain_file(context, certs.chain.c_str());
  SSL_CTX_use_PrivateKey_file(context, certs.key.c_str(), SSL_FILETYPE_PEM);
  int fd = accept(listener, nullptr, nullptr);
  SSL *ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  char line[256];
  if (SSL_accept(ssl) == 1 && SSL_read(ssl, line, sizeof line) > 0 && SSL_renegotiate(ssl) == 1) {
    SSL_do_handshake(ssl);   // sends the HelloRequest
    while (SSL_read(ssl, line, sizeof line) > 0) {
    }
  }
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(context);
}

TEST(TlsClient, ARenegotiationEndsTheConnectionSayingSo) {
  std::string folder = TempPath("tls-renegotiation");
  std::filesystem::create_directories(folder);
  TlsCerts certs;
  std::string made;
  ASSERT_TRUE(MakeTlsCerts(folder, &certs, &made)) << made;

  uint16_t port = 0;
  int listener = ListenOnLoopback(1, &port);
  ASSERT_GE(listener, 0);
  std::thread server(RenegotiatingServer, listener, certs);

  // Pinned, so that the test's own authority needs no trust.
  netmodem::Fingerprint pin = netmodem::ParseFingerprint(certs.fingerprint);
  ASSERT_EQ(pin.kind, netmodem::Fingerprint::kValid) << certs.fingerprint;
  UseNetwork(&SystemNetwork());
  NetTarget target{"127.0.0.1", port, true, pin.bytes};
  char why[256] = "";
  NetConnection c = Network().Connect(&target, why, sizeof why);
  ASSERT_NE(c, kNoConnection) << why;
  NetState state = NetState::kReaching;
  bool lineSent = false;
  for (uint64_t deadline = NowMs() + kPatienceMs; NowMs() < deadline;) {
    state = Network().Poll(c, why, sizeof why);
    if (state != NetState::kReaching && state != NetState::kOpen) break;
    if (state == NetState::kOpen && !lineSent) lineSent = Network().Send(c, "hello\n", 6) == 6;
    char buffer[64];
    if (state == NetState::kOpen && Network().Receive(c, buffer, sizeof buffer) < 0) continue;
    poll(nullptr, 0, 5);
  }
  EXPECT_TRUE(lineSent);
  EXPECT_EQ(state, NetState::kFailed);
  EXPECT_NE(std::string(why).find("asked to renegotiate TLS"), std::string::npos) << why;
  Network().Close(c);
  server.join();
  close(listener);
}

}   // namespace
