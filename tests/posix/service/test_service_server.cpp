// The registration service as a TCP server on 127.0.0.1: many calls at
// once, the refusal beyond the limit, the idle time-out and the bound on a
// call's bytes, bad callers ending only their own calls, a card in the store
// before its last ACK, and a server killed midway leaving the call partial
// and every earlier card intact; the callers' addresses as the log names
// them. Real time, with generous limits only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "address_text.h"
#include "server_calls.h"
#include "service_client.h"
#include "service_server.h"
#include "store.h"
#include "support.h"

namespace {

class ServerTest : public RunningServer {
 protected:
  ServerTest() : RunningServer(TempPath("server") + "/service.db") {}
  void Start(sim::ServerOptions options = {}) { Run(options); }
  int Call(const std::string &card, std::string customer = "0814711") {
    std::string why;
    int rc = sim::PlaceCall("127.0.0.1", port, sim::CallTexts(customer, card), kWait, &why);
    EXPECT_NE(rc, -1) << why;
    return rc;
  }
  int Dial() {
    int fd = sim::DialService("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    return fd;
  }

};

TEST_F(ServerTest, ManyCallsAtOnceAreEachStoredWhole) {
  Start();
  // Sizes around the block boundary: a short last block, a full one and its
  // end block, an empty card, and a long one.
  const std::vector<size_t> sizes = {1, 102, 103, 104, 206, 0, 5000, 20000};
  std::map<std::string, std::string> sent;   // customer -> card
  std::vector<std::thread> callers;
  std::vector<int> results(24, -2);
  // Every card is made before the first caller starts: the callers read the
  // map while it would otherwise still grow.
  for (size_t i = 0; i < results.size(); ++i)
    sent["081" + std::to_string(1000 + i)] = Card(sizes[i % sizes.size()], static_cast<unsigned>(i));
  for (size_t i = 0; i < results.size(); ++i) {
    std::string customer = "081" + std::to_string(1000 + i);
    callers.emplace_back([&, i, customer] { results[i] = Call(sent.at(customer), customer); });
  }
  for (auto &t : callers) t.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], 0) << "call " << i;

  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), sent.size());
  for (const Stored &s : stored) {
    EXPECT_EQ(s.outcome, sim::Outcome::kComplete) << s.customer;
    EXPECT_EQ(s.data, sent[s.customer]) << s.customer;
  }
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

TEST_F(ServerTest, TheCardIsStoredCompleteBeforeItsLastAck) {
  Start();
  std::string card = Card(300, 7);
  std::vector<std::string> texts = sim::CallTexts("0814711", card);
  int fd = Dial();
  EXPECT_EQ(Say(fd, texts[0], 10), sim::kLoginOk);
  for (size_t i = 1; i < texts.size(); ++i) ASSERT_EQ(Say(fd, texts[i], 1), std::string(1, sim::kAck)) << i;
  // The line is still up: the card was kept before the caller heard so.
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, sim::Outcome::kComplete);
  EXPECT_EQ(stored[0].data, card);
  close(fd);
}

TEST_F(ServerTest, CallersBeyondTheLimitHearBusy) {
  sim::ServerOptions options;
  options.maxCalls = 2;
  Start(options);
  int first = Dial(), second = Dial();
  // Once both are taken, the next caller hears BUSY and the line drops.
  EXPECT_EQ(Say(first, sim::CallTexts("0814711", "x")[0], 10), sim::kLoginOk);
  EXPECT_EQ(Say(second, sim::CallTexts("0814711", "x")[0], 10), sim::kLoginOk);
  int third = Dial();
  bool closed;
  EXPECT_EQ(HearUntilClosed(third, &closed), sim::kBusy);
  EXPECT_TRUE(closed);
  close(third);
  EXPECT_EQ(Call("refused"), 1);

  close(first);
  // The server notices the free line in its own time.
  int rc = 1;
  for (int tries = 0; tries < 200 && rc == 1; ++tries) {
    rc = Call("taken once a line is free");
    if (rc == 1) usleep(50000);
  }
  EXPECT_EQ(rc, 0);
  close(second);
}

TEST_F(ServerTest, ASilentCallerIsCutOffAndOthersGoOn) {
  sim::ServerOptions options;
  options.idleMs = 300;
  Start(options);
  int silent = Dial();
  bool closed;
  HearUntilClosed(silent, &closed);
  EXPECT_TRUE(closed);
  close(silent);
  EXPECT_EQ(Call("after the silent one"), 0);
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].outcome, sim::Outcome::kPartial);
  EXPECT_EQ(stored[1].outcome, sim::Outcome::kComplete);
}

// Bad callers, each beside a good call that must not notice.
TEST_F(ServerTest, BadInputEndsOnlyItsOwnCall) {
  sim::ServerOptions options;
  options.maxCallBytes = 4096;
  Start(options);
  std::string garbageLines;
  for (int i = 0; i < 1000; ++i) garbageLines += "\x01\xff garbage " + std::to_string(i) + "\n";
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"an endless line", std::string(100000, 'A')},
      {"a flood of garbage lines", garbageLines},
      {"a card longer than the bound", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Dial();
    std::string bytes = c.bytes;
    if (bytes.empty())
      for (const std::string &text : sim::CallTexts("0814711", Card(8000, 3))) bytes += text;
    std::thread good([&] { EXPECT_EQ(Call(Card(2000, 5), "0812222"), 0); });
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    bool closed;
    HearUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    close(fd);
    good.join();
  }
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 6u);
  for (const Stored &s : stored)
    EXPECT_EQ(s.outcome, s.customer == "0812222" ? sim::Outcome::kComplete : sim::Outcome::kPartial) << s.customer;
  EXPECT_EQ(Call("still serving"), 0);
}

// A call kept as it goes: begun partial, its card in place once done, and
// moved back to the partials if the call ends otherwise after all.
TEST(StoreAsItGoes, ACallMovesBetweenPartialAndComplete) {
  std::string db = TempPath("as-it-goes") + "/service.db";
  std::string error;
  sim::Store *store = sim::OpenStore(db, &error);
  ASSERT_NE(store, nullptr) << error;
  sim::CallRecord call;
  call.started = 5;
  int64_t id = sim::OpenCall(store, call);
  ASSERT_GT(id, 0);
  call.customer = "0814711";
  call.data = "the card";
  const struct {
    sim::Outcome outcome;
    int card, partial;   // what LoadCard and LoadPartial answer
  } steps[] = {
      {sim::Outcome::kOpen, 1, 0},
      {sim::Outcome::kComplete, 0, 1},
      {sim::Outcome::kPartial, 1, 0},
  };
  for (const auto &step : steps) {
    call.outcome = step.outcome;
    ASSERT_EQ(sim::UpdateCall(store, id, call), 0) << sim::StoreError(store);
    std::string text;
    EXPECT_EQ(sim::LoadCard(store, id, &text), step.card) << static_cast<int>(step.outcome);
    EXPECT_EQ(sim::LoadPartial(store, id, &text), step.partial) << static_cast<int>(step.outcome);
    EXPECT_EQ(text, "the card");
  }
  std::vector<sim::StoredCall> calls;
  ASSERT_EQ(sim::LoadCalls(store, &calls), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record.customer, "0814711");
  EXPECT_EQ(calls[0].bytes, 8);
  EXPECT_EQ(sim::UpdateCall(store, id + 1, call), -1);   // no such call
  sim::CloseStore(store);
}

// A card that cannot be kept is not acknowledged: the service hangs up.
TEST(CardDone, ARefusedCardIsNotAcknowledged) {
  struct Link : sim::FarEndLink {
    void Send(std::string_view bytes) override { sent += bytes; }
    void HangUp() override { hungUp = true; }
    std::string sent;
    bool hungUp = false;
  } link;
  sim::RegistrationService service;
  int asked = 0;
  service.OnCardDone([&](const sim::CallRecord &call) {
    ++asked;
    EXPECT_EQ(call.data, "short card");
    return false;
  });
  service.Answer(link, 0);
  for (const std::string &text : sim::CallTexts("0814711", "short card"))
    for (char c : text) service.Receive(static_cast<uint8_t>(c), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(link.sent, sim::kLoginOk);   // and no ACK after it
  EXPECT_TRUE(link.hungUp);
  EXPECT_EQ(service.Calls().back().outcome, sim::Outcome::kPartial);
}

TEST(ServerKilled, LeavesTheCallPartialAndEarlierCardsIntact) {
  std::string db = TempPath("killed") + "/service.db";
  // The server runs in a child, so that it can die as a killed service does.
  auto spawn = [&db](uint16_t *port) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      sim::ServerOptions options;
      options.port = 0;
      options.db = db;
      options.log = false;
      std::string error;
      sim::Server *server = sim::OpenServer(options, &error);
      if (!server) _exit(1);
      uint16_t p = sim::ServerPort(server);
      if (write(ready[1], &p, sizeof p) != sizeof p) _exit(1);
      std::atomic<bool> never{false};
      sim::RunServer(server, &never);
      _exit(0);
    }
    close(ready[1]);
    EXPECT_EQ(read(ready[0], port, sizeof *port), static_cast<ssize_t>(sizeof *port));
    close(ready[0]);
    return pid;
  };
  auto kill9 = [](pid_t pid) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  };

  uint16_t port;
  pid_t pid = spawn(&port);
  std::vector<std::string> cards = {Card(50, 1), Card(103, 2), Card(4000, 3)};
  std::string why;
  for (const std::string &card : cards)
    ASSERT_EQ(sim::PlaceCall("127.0.0.1", port, sim::CallTexts("0814711", card), kWait, &why), 0) << why;
  // A call midway: logged in, its first block taken, then the service dies.
  std::vector<std::string> texts = sim::CallTexts("0819999", Card(1000, 4));
  int fd = sim::DialService("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Say(fd, texts[0], 10), sim::kLoginOk);
  EXPECT_EQ(Say(fd, texts[1], 1), std::string(1, sim::kAck));
  kill9(pid);
  close(fd);

  EXPECT_EQ(IntegrityCheck(db), "ok");
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 4u);
  for (size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(stored[i].outcome, sim::Outcome::kComplete);
    EXPECT_EQ(stored[i].data, cards[i]);
  }
  EXPECT_EQ(stored[3].outcome, sim::Outcome::kPartial);

  // Restarted on the same store, it goes on where it was.
  pid = spawn(&port);
  EXPECT_EQ(sim::PlaceCall("127.0.0.1", port, sim::CallTexts("0814711", "again"), kWait, &why), 0) << why;
  kill9(pid);
  stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[4].data, "again");
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

TEST(AddressText, IsTheNumericHostAndPortWithAnIpv6HostInBrackets) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(5000);
  inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(40001);
  inet_pton(AF_INET6, "::1", &v6.sin6_addr);
  sockaddr_storage none{};   // AF_UNSPEC
  const struct {
    const sockaddr *address;
    socklen_t length;
    const char *text;
  } cases[] = {
      {reinterpret_cast<const sockaddr *>(&v4), sizeof v4, "127.0.0.1:5000"},
      {reinterpret_cast<const sockaddr *>(&v6), sizeof v6, "[::1]:40001"},
      {reinterpret_cast<const sockaddr *>(&none), sizeof none, "?"},
  };
  for (const auto &c : cases) EXPECT_EQ(sim::AddressText(c.address, c.length), c.text);
}

}  // namespace
