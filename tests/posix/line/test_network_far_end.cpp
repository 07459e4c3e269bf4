// The far end across the network against a listening socket of the test's
// own: reached, busy, unreachable, and the call's bytes both ways until
// either side hangs up. Time limits are generous hang guards only.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "network_far_end.h"
#include "platform/posix/monotonic.h"

namespace {

using sim::NetworkFarEnd;
using sim::Pickup;

constexpr int kPatienceMs = 10000;

// The modem's side of the call.
struct Modem : sim::FarEndLink {
  void Send(std::string_view bytes) override { heard += bytes; }
  void HangUp() override { hungUp = true; }
  std::string heard;
  bool hungUp = false;
};

class NetworkFarEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  void TearDown() override {
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
  }

  // Pumps the far end whenever its socket is ready, until done says so.
  bool PumpUntil(NetworkFarEnd &farEnd, const std::function<bool()> &done) {
    for (uint64_t deadline = NowMs() + kPatienceMs; NowMs() < deadline;) {
      if (done()) return true;
      pollfd p = {farEnd.Descriptor(), farEnd.Events(), 0};
      if (poll(&p, 1, 20) == 1) farEnd.Pump(0);
    }
    return done();
  }

  // The far end's connection, as the service accepts it.
  void AcceptPeer() {
    pollfd p = {listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kPatienceMs), 1);
    peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
  }

  // What the peer reads within a while, or "" at its end.
  std::string PeerReads(size_t want) {
    std::string got;
    for (uint64_t deadline = NowMs() + kPatienceMs; got.size() < want && NowMs() < deadline;) {
      pollfd p = {peer, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buffer[256];
      ssize_t n = read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  int listener = -1, peer = -1;
  uint16_t port = 0;
};

TEST_F(NetworkFarEndTest, HowTheDialStands) {
  const struct {
    const char *name;
    const char *says;   // what the service sends when it takes the connection
    bool closes;        // and whether it closes it then
    Pickup pickup;
  } cases[] = {
      {"answered", "", false, Pickup::kAnswered},
      {"busy", "BUSY", false, Pickup::kBusy},
      {"closed without a word", "", true, Pickup::kUnreachable},
      {"closed in the middle of BUSY", "BU", true, Pickup::kUnreachable},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    NetworkFarEnd farEnd("127.0.0.1", port);
    std::string news;
    farEnd.OnNews([&news](NetworkFarEnd::News, const std::string &detail) { news += detail; });
    farEnd.Dialled(0);
    AcceptPeer();
    ASSERT_EQ(write(peer, c.says, std::strlen(c.says)), static_cast<ssize_t>(std::strlen(c.says)));
    if (c.closes) {
      close(peer);
      peer = -1;
    }
    // Answered is how it stands once connected: wait for a settled state.
    EXPECT_TRUE(PumpUntil(farEnd, [&] { return farEnd.Reached(0) == c.pickup; })) << news;
    EXPECT_EQ(farEnd.Descriptor() >= 0, c.pickup == Pickup::kAnswered);   // nothing kept open for nothing
  }
}

TEST_F(NetworkFarEndTest, NobodyListeningIsUnreachableWithTheReason) {
  close(listener);
  listener = -1;
  NetworkFarEnd farEnd("127.0.0.1", port);
  std::string why;
  farEnd.OnNews([&why](NetworkFarEnd::News news, const std::string &detail) {
    if (news == NetworkFarEnd::News::kUnreachable) why = detail;
  });
  farEnd.Dialled(0);
  EXPECT_TRUE(PumpUntil(farEnd, [&] { return farEnd.Reached(0) == Pickup::kUnreachable; }));
  EXPECT_EQ(why, "Connection refused");
  EXPECT_EQ(farEnd.Descriptor(), -1);
}

TEST_F(NetworkFarEndTest, TheCallsBytesGoBothWaysUntilAHangUp) {
  for (bool farEndHangsUp : {true, false}) {
    SCOPED_TRACE(farEndHangsUp ? "the service hangs up" : "the modem hangs up");
    TearDown();
    SetUp();
    NetworkFarEnd farEnd("127.0.0.1", port);
    farEnd.Dialled(0);
    AcceptPeer();
    ASSERT_EQ(write(peer, "early", 5), 5);   // before the modem took the call
    ASSERT_TRUE(PumpUntil(farEnd, [&] { return farEnd.Events() == POLLIN; }));   // connected
    // Over loopback the bytes are in once written: read by now, or ready.
    pollfd p = {farEnd.Descriptor(), POLLIN, 0};
    if (poll(&p, 1, 0) == 1) farEnd.Pump(0);
    ASSERT_EQ(farEnd.Reached(0), Pickup::kAnswered);
    Modem modem;
    farEnd.Answer(modem, 0);
    EXPECT_EQ(modem.heard, "early");

    for (char c : std::string("login")) farEnd.Receive(static_cast<uint8_t>(c), 0);
    EXPECT_TRUE(PumpUntil(farEnd, [&] { return farEnd.Events() == POLLIN; }));   // all sent
    EXPECT_EQ(PeerReads(5), "login");
    ASSERT_EQ(write(peer, "Login OK #", 10), 10);
    EXPECT_TRUE(PumpUntil(farEnd, [&] { return modem.heard == "earlyLogin OK #"; }));

    if (farEndHangsUp) {
      close(peer);
      peer = -1;
      EXPECT_TRUE(PumpUntil(farEnd, [&] { return modem.hungUp; }));
    } else {
      farEnd.Ended(0);
      EXPECT_EQ(PeerReads(1), "");   // the end of its stream
      EXPECT_FALSE(modem.hungUp);    // the modem hung up itself: no word back
    }
    EXPECT_EQ(farEnd.Descriptor(), -1);
  }
}

TEST_F(NetworkFarEndTest, ACancelledDialLetsGoOfTheConnection) {
  NetworkFarEnd farEnd("127.0.0.1", port);
  farEnd.Dialled(0);
  AcceptPeer();
  farEnd.Cancel(0);
  EXPECT_EQ(farEnd.Descriptor(), -1);
  EXPECT_EQ(PeerReads(1), "");
  EXPECT_EQ(farEnd.Reached(0), Pickup::kUnreachable);   // no dial any more
}

}  // namespace
