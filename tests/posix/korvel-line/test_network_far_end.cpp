// The library's far end across the network seam, over the Linux backend,
// against a listening socket of the test's own, as korvel-line's phone book
// runs it: reached, busy, unreachable, and the call's bytes both ways until
// either side hangs up, with the connection's socket to poll, and many
// connections at once. Time limits are generous hang guards only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "netmodem/net_far_end.h"
#include "platform/network.h"
#include "platform/posix/monotonic.h"
#include "platform/posix/network_descriptor.h"
#include "tests/posix/loopback_listener.h"

namespace {

using hayes::Pickup;
using netmodem::NetFarEnd;

constexpr int kPatienceMs = 10000;

// The modem's side of the call.
struct Modem : hayes::FarEndLink {
  void Send(std::string_view bytes) override { heard += bytes; }
  void HangUp() override { hungUp = true; }
  std::string heard;
  bool hungUp = false;
};

class NetFarEndSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseNetwork(&SystemNetwork());
    listener = ListenOnLoopback(4, &port);
    ASSERT_GE(listener, 0);
  }
  void TearDown() override {
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
    peer = listener = -1;
  }

  // Waits on the connection's socket (a short nap while it has none) and
  // advances the far end, until done says so; done may look at it itself.
  bool PumpUntil(NetFarEnd &farEnd, const std::function<bool()> &done) {
    for (uint64_t deadline = NowMs() + kPatienceMs; NowMs() < deadline;) {
      if (done()) return true;
      pollfd p = {-1, 0, 0};
      p.fd = NetDescriptor(farEnd.Connection(), &p.events);
      if (farEnd.Sending()) p.events |= POLLOUT;
      poll(p.fd < 0 ? nullptr : &p, p.fd < 0 ? 0 : 1, 20);
      farEnd.Advance(NowMs());   // later than the bytes handed over at 0
    }
    return done();
  }

  static NetFarEnd Plain(uint16_t port, std::string *why = nullptr) {
    return NetFarEnd(netmodem::BookEntry{false, "127.0.0.1", port}, netmodem::Fingerprint{},
                     [why](NetFailure, const std::string &text) {
                       if (why) *why = text;
                     });
  }

  // The far end's connection, as the service accepts it; the far end is
  // looked at meanwhile, since only that moves its connect on.
  void AcceptPeer(NetFarEnd &farEnd) {
    for (uint64_t deadline = NowMs() + kPatienceMs; peer < 0 && NowMs() < deadline;) {
      farEnd.Reached(0);
      pollfd p = {listener, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) peer = accept(listener, nullptr, nullptr);
    }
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

TEST_F(NetFarEndSocketTest, HowTheDialStands) {
  const struct {
    const char *name;
    const char *says;   // what the service sends when it takes the connection
    bool closes;        // and whether it closes it then
    uint64_t at;        // when the far end is asked, ms after the dial
    Pickup pickup;
  } cases[] = {
      {"answered", "READY", false, 0, Pickup::kAnswered},
      {"busy", "BUSY", false, 0, Pickup::kBusy},
      {"a service that greets no caller, once it could have", "", false, 1000, Pickup::kAnswered},
      {"a service that speaks first, but neither word", "Hello", false, 0, Pickup::kAnswered},
      {"closed without a word", "", true, 0, Pickup::kUnreachable},
      {"closed in the middle of BUSY", "BU", true, 0, Pickup::kUnreachable},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string why;
    NetFarEnd farEnd = Plain(port, &why);
    farEnd.Dialled(0);
    AcceptPeer(farEnd);
    ASSERT_EQ(write(peer, c.says, std::strlen(c.says)), static_cast<ssize_t>(std::strlen(c.says)));
    if (c.closes) {
      close(peer);
      peer = -1;
    }
    // Answered is how it stands once connected, before the closing is seen:
    // wait for a settled state.
    EXPECT_TRUE(PumpUntil(farEnd, [&] { return farEnd.Reached(c.at) == c.pickup; })) << why;
    // Nothing kept open for nothing.
    EXPECT_EQ(farEnd.Connected(), c.pickup == Pickup::kAnswered);
  }
}

TEST_F(NetFarEndSocketTest, NobodyListeningIsUnreachableWithTheReason) {
  close(listener);
  listener = -1;
  std::string why;
  NetFarEnd farEnd = Plain(port, &why);
  farEnd.Dialled(0);
  EXPECT_TRUE(PumpUntil(farEnd, [&] { return farEnd.Reached(0) == Pickup::kUnreachable; }));
  EXPECT_EQ(why, "127.0.0.1: Connection refused");
  EXPECT_FALSE(farEnd.Connected());
}

TEST_F(NetFarEndSocketTest, TheCallsBytesGoBothWaysUntilAHangUp) {
  for (bool farEndHangsUp : {true, false}) {
    SCOPED_TRACE(farEndHangsUp ? "the service hangs up" : "the modem hangs up");
    TearDown();
    SetUp();
    NetFarEnd farEnd = Plain(port);
    farEnd.Dialled(0);
    AcceptPeer(farEnd);
    ASSERT_EQ(write(peer, "READYearly", 10), 10);   // the greeting and more, before the modem took the call
    ASSERT_TRUE(PumpUntil(farEnd, [&] { return farEnd.Reached(0) == Pickup::kAnswered; }));
    short events = 0;
    EXPECT_GE(NetDescriptor(farEnd.Connection(), &events), 0);
    EXPECT_EQ(events, POLLIN);
    Modem modem;
    farEnd.Answer(modem, 0);
    EXPECT_TRUE(PumpUntil(farEnd, [&] { return modem.heard == "early"; }));

    for (char c : std::string("login")) farEnd.Receive(static_cast<uint8_t>(c), 0);
    EXPECT_TRUE(farEnd.Sending());
    EXPECT_TRUE(PumpUntil(farEnd, [&] { return !farEnd.Sending(); }));   // all sent
    EXPECT_EQ(PeerReads(5), "login");
    // A line goes out at its line feed, with no look at the far end later.
    for (char c : std::string(" text\n")) farEnd.Receive(static_cast<uint8_t>(c), 0);
    EXPECT_FALSE(farEnd.Sending());
    EXPECT_EQ(PeerReads(6), " text\n");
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
    EXPECT_FALSE(farEnd.Connected());
    EXPECT_EQ(NetDescriptor(farEnd.Connection(), &events), -1);
  }
}

TEST_F(NetFarEndSocketTest, ACancelledDialLetsGoOfTheConnection) {
  NetFarEnd farEnd = Plain(port);
  farEnd.Dialled(0);
  AcceptPeer(farEnd);
  farEnd.Cancel(0);
  EXPECT_FALSE(farEnd.Connected());
  EXPECT_EQ(PeerReads(1), "");
  EXPECT_EQ(farEnd.Reached(0), Pickup::kUnreachable);   // no dial any more
}

}   // namespace

// korvel-line holds a connection for each modem that is in a call across the
// network: many at once are each reached, with handles of their own.
TEST_F(NetFarEndSocketTest, ManyConnectionsAtOnce) {
  constexpr int kMany = 40;
  const NetTarget target{"127.0.0.1", port, false, nullptr};
  std::vector<NetConnection> connections;
  char why[128];
  for (int i = 0; i < kMany; ++i) {
    connections.push_back(Network().Connect(&target, why, sizeof why));
    ASSERT_NE(connections.back(), kNoConnection) << why;
  }
  std::vector<int> accepted;
  int open = 0;
  for (uint64_t deadline = NowMs() + kPatienceMs; open < kMany && NowMs() < deadline;) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 5) == 1) accepted.push_back(accept(listener, nullptr, nullptr));
    open = 0;
    for (NetConnection c : connections) open += Network().Poll(c, why, sizeof why) == NetState::kOpen;
  }
  EXPECT_EQ(open, kMany);
  std::vector<NetConnection> distinct = connections;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (NetConnection c : connections) Network().Close(c);
  for (int fd : accepted) close(fd);
}
