// The registration service's TLS listener on 127.0.0.1, against callers that
// speak OpenSSL themselves and verify the service as the network modem does
// (the test's root, the name localhost): cards stored equal over TLS 1.2 and
// 1.3 with the chain sent, both listeners into one store, BUSY and the fault
// options for TLS callers too; callers that fail the handshake or stop
// midway store no call; starts that cannot load the certificate or key fail
// with the reason and never show the key. Certificates are made at run
// time. Real time, with generous limits only.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/net/service_client.h"
#include "service/net/service_server.h"
#include "service/store/store.h"
#include "tests/posix/service/server_calls.h"
#include "tests/posix/tls_certs.h"
#include "tests/support.h"

namespace {

std::string OpenSslReason() {
  unsigned long code = ERR_peek_last_error();
  const char *reason = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : "no reason given";
}

// A caller over TLS on a blocking socket whose waits kWait bounds.
class TlsCaller {
 public:
  ~TlsCaller() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (fd_ >= 0) close(fd_);
  }

  // Shakes hands with the service at port, trusting root alone. version 0
  // offers TLS 1.2 and later; any other offers that version alone (an old
  // one at the lowest security level, so that it is offered at all).
  bool Connect(uint16_t port, const std::string &root, int version, std::string *why) {
    fd_ = service::DialService("127.0.0.1", port);
    if (fd_ < 0) {
      *why = "no connection";
      return false;
    }
    timeval wait{kWait / 1000, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context_, version ? version : TLS1_2_VERSION);
    if (version) {
      SSL_CTX_set_max_proto_version(context_, version);
      SSL_CTX_set_security_level(context_, 0);
      SSL_CTX_set_cipher_list(context_, "DEFAULT@SECLEVEL=0");
    }
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context_, root.c_str(), nullptr) != 1) {
      *why = root + ": " + OpenSslReason();
      return false;
    }
    ssl_ = SSL_new(context_);
    SSL_set1_host(ssl_, "localhost");
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      *why = OpenSslReason();
      return false;
    }
    return true;
  }

  int Version() const { return SSL_version(ssl_); }

  void Send(const std::string &text) {
    EXPECT_EQ(SSL_write(ssl_, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  }

  // What arrives until there are want bytes, the session ends or kWait
  // passes with nothing; *closed says whether it ended.
  std::string Hear(size_t want, bool *closed = nullptr) {
    std::string heard;
    char buffer[4096];
    int n = 0;
    while (heard.size() < want && (n = SSL_read(ssl_, buffer, sizeof buffer)) > 0)
      heard.append(buffer, static_cast<size_t>(n));
    if (closed) *closed = n <= 0 && SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    return heard;
  }

 private:
  int fd_ = -1;
  SSL_CTX *context_ = nullptr;
  SSL *ssl_ = nullptr;
};

// The service's greeting and its answer to a login, as a caller that sent
// the login at once hears them.
const std::string kGreetedLoginOk = std::string(kReadyWord) + service::kLoginOk;

// A whole registration over TLS as the library makes it: 0 taken, 1 busy,
// -1 with the reason in *why.
int TlsCall(uint16_t port, const TlsCerts &certs, const std::vector<std::string> &texts, std::string *why,
            int version = 0) {
  TlsCaller caller;
  if (!caller.Connect(port, certs.root, version, why)) return -1;
  // The service speaks first.
  std::string greeting = caller.Hear(sizeof kBusyWord - 1);
  if (greeting == kBusyWord) return 1;
  if (greeting != kReadyWord) {
    *why = "heard \"" + greeting + "\" for the greeting";
    return -1;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    caller.Send(texts[i]);
    std::string wanted = i == 0 ? service::kLoginOk : std::string(1, service::kAck);
    std::string heard = caller.Hear(wanted.size());
    if (heard != wanted) {
      *why = "text " + std::to_string(i) + ": heard \"" + heard + "\"";
      return -1;
    }
  }
  return 0;
}

class TlsServerTest : public RunningServer {
 protected:
  TlsServerTest() : RunningServer(TempPath("tls") + "/service.db") {}
  void SetUp() override {
    // A caller writing to a line the service dropped gets EPIPE, not a signal.
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(folder);
    std::string why;
    ASSERT_TRUE(MakeTlsCerts(folder, &certs, &why)) << why;
  }
  // A server with the TLS listener alone unless options say plain.
  void Start(service::ServerOptions options) {
    options.tlsHost = "127.0.0.1";
    options.tlsPort = 0;
    options.certFile = certs.chain;
    options.keyFile = certs.key;
    Run(options);
  }
  static service::ServerOptions TlsOnly() {
    service::ServerOptions options;
    options.plain = false;
    return options;
  }
  int Call(const std::string &card, const std::string &customer = "0814711", int version = 0) {
    std::string why;
    int rc = TlsCall(tlsPort, certs, service::CallTexts(customer, card), &why, version);
    EXPECT_NE(rc, -1) << why;
    return rc;
  }

  std::string folder = TempPath("tls");
  TlsCerts certs;
};

TEST_F(TlsServerTest, CardsOverTlsAreStoredEqual) {
  Start(TlsOnly());
  EXPECT_EQ(port, 0);   // nothing listens plain
  // The caller trusts the root alone: each handshake needs the chain.
  const struct {
    int version;
    size_t size;
  } cases[] = {{0, 0}, {0, 103}, {0, 5000}, {TLS1_2_VERSION, 206}, {TLS1_3_VERSION, 2000}};
  std::vector<std::string> sent;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    sent.push_back(Card(c.size, static_cast<unsigned>(sent.size())));
    EXPECT_EQ(Call(sent.back(), "081" + std::to_string(1000 + sent.size()), c.version), 0);
  }
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(stored[i].outcome, service::Outcome::kComplete) << i;
    EXPECT_EQ(stored[i].data, sent[i]) << i;
  }
}

TEST_F(TlsServerTest, ACallerOffersTls12AndLaterAndGetsTheNewest) {
  Start(TlsOnly());
  TlsCaller caller;
  std::string why;
  ASSERT_TRUE(caller.Connect(tlsPort, certs.root, 0, &why)) << why;
  EXPECT_EQ(caller.Version(), TLS1_3_VERSION);
}

// Each beside a good call afterwards, the only one stored.
TEST_F(TlsServerTest, AFailedHandshakeStoresNoCall) {
  Start(TlsOnly());
  {
    SCOPED_TRACE("a plain caller on the TLS port");
    int fd = service::DialService("127.0.0.1", tlsPort);
    ASSERT_GE(fd, 0);
    bool closed;
    std::string heard = Say(fd, service::CallTexts("0814711", "plain")[0], 1);
    HearUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(heard.find(service::kLoginOk), std::string::npos);
    close(fd);
  }
  const struct {
    const char *what;
    int version;
    std::string trusted;
    const char *reason;   // what the caller hears of it
  } callers[] = {
      {"a TLS 1.1 caller", TLS1_1_VERSION, certs.root, "protocol version"},
      {"a TLS 1.0 caller", TLS1_VERSION, certs.root, "protocol version"},
      {"a caller that trusts another certificate", 0, certs.strangerCert, "certificate verify failed"},
  };
  for (const auto &c : callers) {
    SCOPED_TRACE(c.what);
    TlsCaller caller;
    std::string why;
    EXPECT_FALSE(caller.Connect(tlsPort, c.trusted, c.version, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  EXPECT_EQ(Call("the good one"), 0);
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].data, "the good one");
}

TEST_F(TlsServerTest, ACallerThatStopsMidHandshakeIsDroppedAtTheBound) {
  service::ServerOptions options = TlsOnly();
  // Short enough to wait for, long enough for the good call after them on a
  // loaded machine: the bound is every call's.
  options.idleMs = 1500;
  Start(options);
  // The caller's first flight, as OpenSSL makes it.
  SSL_CTX *context = SSL_CTX_new(TLS_client_method());
  SSL *ssl = SSL_new(context);
  BIO *in = BIO_new(BIO_s_mem()), *out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  EXPECT_EQ(SSL_connect(ssl), -1);   // it waits for the server's answer
  std::string hello(BIO_ctrl_pending(out), '\0');
  BIO_read(out, hello.data(), static_cast<int>(hello.size()));
  SSL_free(ssl);
  SSL_CTX_free(context);
  ASSERT_GT(hello.size(), 100u);

  const struct {
    const char *what;
    std::string sent;
  } cases[] = {
      {"a caller that says nothing", ""},
      {"a caller that stops halfway through its hello", hello.substr(0, hello.size() / 2)},
      {"a caller that says hello and no more", hello},
  };
  std::vector<int> stalled;
  for (const auto &c : cases) {
    int fd = service::DialService("127.0.0.1", tlsPort);
    ASSERT_GE(fd, 0);
    if (!c.sent.empty()) {
      EXPECT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
    }
    stalled.push_back(fd);
  }
  for (size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    bool closed;
    HearUntilClosed(stalled[i], &closed);
    EXPECT_TRUE(closed);
    close(stalled[i]);
  }
  EXPECT_EQ(Call("after the stalled ones"), 0);
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kComplete);
}

TEST_F(TlsServerTest, BothListenersStoreIntoOneStore) {
  Start(service::ServerOptions{});
  ASSERT_NE(port, 0);
  ASSERT_NE(tlsPort, port);
  std::vector<std::string> cards;
  for (unsigned i = 0; i < 8; ++i) cards.push_back(Card(300 + 700 * i, i));
  std::vector<std::thread> callers;
  for (size_t i = 0; i < cards.size(); ++i) {
    callers.emplace_back([&, i] {
      std::string why, customer = "081" + std::to_string(2000 + i);
      std::vector<std::string> texts = service::CallTexts(customer, cards[i]);
      int rc = i % 2 ? service::PlaceCall("127.0.0.1", port, texts, kWait, &why) : TlsCall(tlsPort, certs, texts, &why);
      EXPECT_EQ(rc, 0) << (i % 2 ? "plain" : "TLS") << " call " << i << ": " << why;
    });
  }
  for (auto &t : callers) t.join();
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), cards.size());
  for (const Stored &s : stored) {
    size_t i = std::stoul(s.customer.substr(3)) - 2000;
    ASSERT_LT(i, cards.size()) << s.customer;
    EXPECT_EQ(s.outcome, service::Outcome::kComplete) << s.customer;
    EXPECT_EQ(s.data, cards[i]) << s.customer;
  }
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

// With one line, whoever holds it (plain or TLS) makes callers on either
// listener hear BUSY; once it is free a TLS call is taken.
TEST_F(TlsServerTest, CallersBeyondTheLimitHearBusyOnEitherListener) {
  service::ServerOptions options;
  options.maxCalls = 1;
  Start(options);
  std::string login = service::CallTexts("0814711", "x")[0];
  for (bool tlsHolds : {false, true}) {
    SCOPED_TRACE(tlsHolds ? "a TLS caller holds the line" : "a plain caller holds the line");
    std::unique_ptr<TlsCaller> tlsHolder;
    int plainHolder = -1;
    if (tlsHolds) {
      tlsHolder = std::make_unique<TlsCaller>();
      std::string why;
      ASSERT_TRUE(tlsHolder->Connect(tlsPort, certs.root, 0, &why)) << why;
      tlsHolder->Send(login);
      EXPECT_EQ(tlsHolder->Hear(kGreetedLoginOk.size()), kGreetedLoginOk);
    } else {
      plainHolder = service::DialService("127.0.0.1", port);
      EXPECT_EQ(Say(plainHolder, login, kGreetedLoginOk.size()), kGreetedLoginOk);
    }
    EXPECT_EQ(Call("refused"), 1);
    std::string why;
    EXPECT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814711", "refused"), kWait, &why), 1) << why;

    tlsHolder.reset();
    if (plainHolder >= 0) close(plainHolder);
    // The server notices the free line in its own time.
    int rc = 1;
    for (int tries = 0; tries < 200 && rc == 1; ++tries) {
      rc = Call("taken once the line is free");
      if (rc == 1) usleep(50000);
    }
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(TlsServerTest, TheFaultOptionsHoldForTlsCallers) {
  service::ServerOptions options = TlsOnly();
  options.faults.dropAfterBlock = 1;
  Start(options);
  std::vector<std::string> texts = service::CallTexts("0814711", Card(1000, 9));
  TlsCaller caller;
  std::string why;
  ASSERT_TRUE(caller.Connect(tlsPort, certs.root, 0, &why)) << why;
  caller.Send(texts[0]);
  EXPECT_EQ(caller.Hear(kGreetedLoginOk.size()), kGreetedLoginOk);
  caller.Send(texts[1]);
  bool closed;
  EXPECT_EQ(caller.Hear(2, &closed), std::string(1, service::kAck));
  EXPECT_TRUE(closed);   // the service hung up after the ACK, ending the session
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kPartial);
}

// A start that cannot load what it needs fails at once, with the file and
// the reason, and opens no store.
TEST_F(TlsServerTest, AStartWithoutAUsableCertificateAndKeyFails) {
  std::string locked = folder + "/locked.key";
  ASSERT_EQ(
      std::system(("openssl pkey -in '" + certs.key + "' -aes256 -passout pass:test -out '" + locked + "'").c_str()),
      0);
  const struct {
    const char *what;
    std::string cert, key;
    std::string reason;
  } cases[] = {
      {"no certificate file", folder + "/none.pem", certs.key, folder + "/none.pem: No such file or directory"},
      {"no key file", certs.chain, folder + "/none.key", folder + "/none.key: No such file or directory"},
      {"a key where the certificate goes", certs.key, certs.key, certs.key + ": not a certificate chain"},
      {"a certificate where the key goes", certs.chain, certs.cert, certs.cert + ": not a private key"},
      {"a key with a password", certs.chain, locked, locked + ": not a private key in PEM without a password"},
      {"another certificate's key", certs.chain, certs.strangerKey,
       certs.strangerKey + ": not the key of the certificate in " + certs.chain},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    service::ServerOptions options;
    options.certFile = c.cert;
    options.keyFile = c.key;
    options.db = db;
    std::string error;
    service::Server *refused = service::OpenServer(options, &error);
    EXPECT_EQ(refused, nullptr);
    service::CloseServer(refused);
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    // Not a line of any key file.
    for (const std::string &keyFile : {certs.key, certs.strangerKey, locked}) {
      std::istringstream key(ReadFileText(keyFile));
      for (std::string line; std::getline(key, line);) {
        if (!line.empty() && line.find("-----") == std::string::npos) {
          EXPECT_EQ(error.find(line), std::string::npos) << error;
        }
      }
    }
    EXPECT_FALSE(std::filesystem::exists(db));
  }
}

}   // namespace
