// The registration service as a TCP server on 127.0.0.1: many calls at
// once, the refusal beyond the limit, the bounds on a call's steps, length,
// time after its card and bytes, bad callers ending only their own calls, a
// card in the store before its last ACK, callers told BUSY when file
// descriptors run out, a server killed midway leaving the call partial
// and every earlier card intact, and one killed amid short blocks keeping
// the card; the callers' addresses as the log names them; the metrics
// following the calls, every refusal's reason in the log and the counters,
// the log's times, and scrapes bad or stalled leaving the calls alone. Real
// time, with small bounds where a bound is tested and generous ones
// elsewhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/net/address_text.h"
#include "service/net/service_client.h"
#include "service/net/service_server.h"
#include "service/store/store.h"
#include "service/wall_clock.h"
#include "tests/posix/service/server_calls.h"
#include "tests/posix/service/watched_server.h"
#include "tests/support.h"
#include "transmit/sender.h"
#include "wire/encode.h"

namespace {

using Keeping = service::RegistrationService::Keeping;

// Sends bytes every pauseMs, at most times times, reading what comes back;
// answers whether the service closed the line before that.
bool CutOff(int fd, const std::string &bytes, int times, int pauseMs) {
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  for (int i = 0; i < times; ++i) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (poll(&p, 1, pauseMs) > 0)
      if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

class ServerTest : public RunningServer {
 protected:
  ServerTest() : RunningServer(TempPath("server") + "/service.db") {}
  void Start(service::ServerOptions options = {}) { Run(options); }
  int Call(const std::string &card, std::string customer = "0814711") {
    std::string why;
    int rc = service::PlaceCall("127.0.0.1", port, service::CallTexts(customer, card), kWait, &why);
    EXPECT_NE(rc, -1) << why;
    return rc;
  }
  // A call the service took.
  int Dial() {
    int fd = DialTaken(port);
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

  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), sent.size());
  for (const Stored &s : stored) {
    EXPECT_EQ(s.outcome, service::Outcome::kComplete) << s.customer;
    EXPECT_EQ(s.data, sent[s.customer]) << s.customer;
  }
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

TEST_F(ServerTest, TheCardIsStoredCompleteBeforeItsLastAck) {
  Start();
  std::string card = Card(300, 7);
  std::vector<std::string> texts = service::CallTexts("0814711", card);
  int fd = Dial();
  EXPECT_EQ(Say(fd, texts[0], 10), service::kLoginOk);
  for (size_t i = 1; i < texts.size(); ++i) ASSERT_EQ(Say(fd, texts[i], 1), std::string(1, service::kAck)) << i;
  // The line is still up: the card was kept before the caller heard so.
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kComplete);
  EXPECT_EQ(stored[0].data, card);
  close(fd);
}

TEST_F(ServerTest, CallersBeyondTheLimitHearBusy) {
  service::ServerOptions options;
  options.maxCalls = 2;
  Start(options);
  int first = Dial(), second = Dial();
  // Once both are taken, the next caller hears BUSY and the line drops.
  EXPECT_EQ(Say(first, service::CallTexts("0814711", "x")[0], 10), service::kLoginOk);
  EXPECT_EQ(Say(second, service::CallTexts("0814711", "x")[0], 10), service::kLoginOk);
  int third = service::DialService("127.0.0.1", port);
  bool closed;
  EXPECT_EQ(HearUntilClosed(third, &closed), kBusyWord);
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
  service::ServerOptions options;
  options.idleMs = 300;
  Start(options);
  int silent = Dial();
  bool closed;
  HearUntilClosed(silent, &closed);
  EXPECT_TRUE(closed);
  close(silent);
  EXPECT_EQ(Call("after the silent one"), 0);
  // The silent one sent no line: no call of it is stored.
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kComplete);
}

// A call steps on with a line heard or an answer sent, not with a byte.
TEST_F(ServerTest, ACallerTricklingBytesIsEndedByTheStepBound) {
  service::ServerOptions options;
  options.idleMs = 300;
  Start(options);
  int fd = Dial();
  EXPECT_EQ(Say(fd, service::CallTexts("0814711", "x")[0], 10), service::kLoginOk);
  EXPECT_TRUE(CutOff(fd, "A", 50, 100));   // a byte each 100 ms, no line feed
  close(fd);
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kPartial);
}

TEST_F(ServerTest, ACallThatStepsWithoutEndIsEndedByItsWholeLength) {
  service::ServerOptions options;
  options.idleMs = kWait;
  options.callMs = 500;
  Start(options);
  int fd = Dial();
  EXPECT_TRUE(CutOff(fd, "not a login\n", 50, 100));   // each line answered
  close(fd);
  EXPECT_EQ(Call("the next call"), 0);
}

// A call whose card's end was acknowledged ends after the grace, whether
// its caller holds the line silent or keeps talking.
TEST_F(ServerTest, AFinishedCallLeftOpenEndsAfterTheGrace) {
  service::ServerOptions options;
  options.idleMs = kWait;
  options.graceMs = 300;
  Start(options);
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {{"silent", ""}, {"stray line feeds", "\n"}};
  std::string card = Card(103, 9);   // a full block and the end block
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> texts = service::CallTexts("0814711", card);
    int fd = Dial();
    EXPECT_EQ(Say(fd, texts[0], 10), service::kLoginOk);
    for (size_t i = 1; i < texts.size(); ++i) ASSERT_EQ(Say(fd, texts[i], 1), std::string(1, service::kAck)) << i;
    EXPECT_TRUE(CutOff(fd, c.bytes, 50, 100));
    close(fd);
  }
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 2u);
  for (const Stored &s : stored) {
    EXPECT_EQ(s.outcome, service::Outcome::kComplete);
    EXPECT_EQ(s.data, card);
  }
}

// A caller slow on every block, each taking most of the step bound and the
// call many times it, completes: each answer starts the step anew.
TEST_F(ServerTest, ASlowSoundCallerCompletes) {
  service::ServerOptions options;
  options.idleMs = 2000;
  Start(options);
  std::string card = Card(700, 11);   // seven blocks: with the login, nearly twice the bound
  std::vector<std::string> texts = service::CallTexts("0814711", card);
  int fd = Dial();
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string &text = texts[i];
    size_t piece = text.size() / 4 + 1, at = 0;
    for (; text.size() - at > piece; at += piece) {
      send(fd, text.data() + at, piece, MSG_NOSIGNAL);
      usleep(150000);
    }
    std::string answer = Say(fd, text.substr(at), i == 0 ? 10 : 1);
    ASSERT_EQ(answer, i == 0 ? std::string(service::kLoginOk) : std::string(1, service::kAck)) << i;
  }
  close(fd);
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kComplete);
  EXPECT_EQ(stored[0].data, card);
}

// The bounds' defaults leave the library's slowest caller room: a block of
// the largest size at the slowest speed and the library's wait for its
// answer within one step, the largest card the service takes twice over
// within a call.
TEST(CallBounds, TheDefaultsFollowTheLibrarysWaits) {
  EXPECT_GE(service::kStepMs, static_cast<uint32_t>(AckTimeout(1200, 2048)) * 1000);
  EXPECT_GT(service::kStepMs, 2048 * 1000 / service::kSlowestCps);
  EXPECT_GE(service::kCallMs, 2 * service::ServerOptions{}.maxCallBytes * 1000 / service::kSlowestCps);
  EXPECT_GT(service::kGraceMs, service::kStepMs);
  service::ServerOptions defaults;
  EXPECT_EQ(defaults.idleMs, service::kStepMs);
  EXPECT_EQ(defaults.callMs, service::kCallMs);
  EXPECT_EQ(defaults.graceMs, service::kGraceMs);
}

// Bad callers, each beside a good call that must not notice.
TEST_F(ServerTest, BadInputEndsOnlyItsOwnCall) {
  service::ServerOptions options;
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
      for (const std::string &text : service::CallTexts("0814711", Card(8000, 3))) bytes += text;
    std::thread good([&] { EXPECT_EQ(Call(Card(2000, 5), "0812222"), 0); });
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    bool closed;
    HearUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    close(fd);
    good.join();
  }
  // Each bad caller's call but the endless line's, which never ended a
  // line, and the three good ones.
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 5u);
  for (const Stored &s : stored)
    EXPECT_EQ(s.outcome, s.customer == "0812222" ? service::Outcome::kComplete : service::Outcome::kPartial)
        << s.customer;
  EXPECT_EQ(Call("still serving"), 0);
}

// A call kept as it goes: begun partial, its card in place once done, and
// moved back to the partials if the call ends otherwise after all.
TEST(StoreAsItGoes, ACallMovesBetweenPartialAndComplete) {
  std::string db = TempPath("as-it-goes") + "/service.db";
  std::string error;
  service::Store *store = service::OpenStore(db, &error);
  ASSERT_NE(store, nullptr) << error;
  service::CallRecord call;
  call.started = 5;
  int64_t id = service::OpenCall(store, call);
  ASSERT_GT(id, 0);
  call.customer = "0814711";
  call.data = "the card";
  const struct {
    service::Outcome outcome;
    int card, partial;   // what LoadCard and LoadPartial answer
  } steps[] = {
      {service::Outcome::kOpen, 1, 0},
      {service::Outcome::kComplete, 0, 1},
      {service::Outcome::kPartial, 1, 0},
  };
  for (const auto &step : steps) {
    call.outcome = step.outcome;
    ASSERT_EQ(service::UpdateCall(store, id, call), 0) << service::StoreError(store);
    std::string text;
    EXPECT_EQ(service::LoadCard(store, id, &text), step.card) << static_cast<int>(step.outcome);
    EXPECT_EQ(service::LoadPartial(store, id, &text), step.partial) << static_cast<int>(step.outcome);
    EXPECT_EQ(text, "the card");
  }
  std::vector<service::StoredCall> calls;
  ASSERT_EQ(service::LoadCalls(store, &calls), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record.customer, "0814711");
  EXPECT_EQ(calls[0].bytes, 8);
  EXPECT_EQ(service::UpdateCall(store, id + 1, call), -1);   // no such call
  service::CloseStore(store);
}

// A card that cannot be kept is not acknowledged: the service hangs up.
TEST(CardDone, ARefusedCardIsNotAcknowledged) {
  struct Link : hayes::FarEndLink {
    void Send(std::string_view bytes) override { sent += bytes; }
    void HangUp() override { hungUp = true; }
    std::string sent;
    bool hungUp = false;
  } link;
  service::RegistrationService service;
  int asked = 0;
  service.OnCardDone([&](const service::CallRecord &call) {
    ++asked;
    EXPECT_EQ(call.data, "short card");
    return Keeping::kNotKept;
  });
  service.Answer(link, 0);
  for (const std::string &text : service::CallTexts("0814711", "short card"))
    for (char c : text) service.Receive(static_cast<uint8_t>(c), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(link.sent, service::kLoginOk);   // and no ACK after it
  EXPECT_TRUE(link.hungUp);
  EXPECT_EQ(service.Calls().back().outcome, service::Outcome::kPartial);
}

// A server on a free port of 127.0.0.1 with its store at db, in a child so
// that it can die as a killed service does; before runs in the child once
// the server listens. Answers the child, its port in *port.
pid_t SpawnServer(const std::string &db, uint16_t *port, uint32_t idleMs = 0,
                  const std::function<void()> &before = {}) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    service::ServerOptions options;
    options.port = 0;
    options.db = db;
    options.log = false;
    if (idleMs) options.idleMs = idleMs;
    std::string error;
    service::Server *server = service::OpenServer(options, &error);
    if (!server) _exit(1);
    uint16_t p = service::ServerPort(server);
    if (write(ready[1], &p, sizeof p) != sizeof p) _exit(1);
    close(ready[1]);
    if (before) before();
    std::atomic<bool> never{false};
    service::RunServer(server, &never);
    _exit(0);
  }
  close(ready[1]);
  *port = 0;
  EXPECT_EQ(read(ready[0], port, sizeof *port), static_cast<ssize_t>(sizeof *port));
  close(ready[0]);
  return pid;
}

void Kill9(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

TEST(ServerKilled, LeavesTheCallPartialAndEarlierCardsIntact) {
  std::string db = TempPath("killed") + "/service.db";
  auto spawn = [&db](uint16_t *port) { return SpawnServer(db, port); };

  uint16_t port;
  pid_t pid = spawn(&port);
  std::vector<std::string> cards = {Card(50, 1), Card(103, 2), Card(4000, 3)};
  std::string why;
  for (const std::string &card : cards)
    ASSERT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814711", card), kWait, &why), 0) << why;
  // A call midway: logged in, its first block taken, then the service dies.
  std::vector<std::string> texts = service::CallTexts("0819999", Card(1000, 4));
  int fd = DialTaken(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Say(fd, texts[0], 10), service::kLoginOk);
  EXPECT_EQ(Say(fd, texts[1], 1), std::string(1, service::kAck));
  AwaitRows(db, 4);
  Kill9(pid);
  close(fd);

  EXPECT_EQ(IntegrityCheck(db), "ok");
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 4u);
  for (size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(stored[i].outcome, service::Outcome::kComplete);
    EXPECT_EQ(stored[i].data, cards[i]);
  }
  EXPECT_EQ(stored[3].outcome, service::Outcome::kPartial);

  // Restarted on the same store, it goes on where it was.
  pid = spawn(&port);
  EXPECT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814711", "again"), kWait, &why), 0) << why;
  Kill9(pid);
  stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[4].data, "again");
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

// Blocks cut short by CR LF pairs, as a Windows text card's are, each of
// which could be the card's last: killed after one's ACK, the service
// leaves the card complete in pieces, which the store answers whole; a
// service started again on the store makes its row of cards whole.
TEST(ServerKilled, AfterAShortBlockKeepsTheCardAndARestartMakesItWhole) {
  std::string db = TempPath("killed-short") + "/service.db";
  uint16_t port;
  pid_t pid = SpawnServer(db, &port);
  int fd = DialTaken(port);
  ASSERT_GE(fd, 0);
  std::string lines;
  for (int i = 0; i < 17; ++i) lines += "abcd\n";
  std::string card;
  for (int block = 0; block < 40; ++block) {
    // Each block differs from the one before, or it would be taken for its copy.
    std::string data = lines + static_cast<char>('a' + block % 26);
    std::vector<std::string> texts = service::CallTexts("0814711", data);   // the login, then this one block
    if (block == 0) {
      ASSERT_EQ(Say(fd, texts[0], 10), service::kLoginOk);
    }
    ASSERT_EQ(Say(fd, texts[1], 1), std::string(1, service::kAck)) << block;
    card += data;
  }
  Kill9(pid);
  close(fd);

  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kComplete);
  EXPECT_EQ(stored[0].data, card);
  EXPECT_NE(SqlValue(db, "SELECT count(*) FROM pieces"), "0");

  pid = SpawnServer(db, &port);
  Kill9(pid);
  EXPECT_EQ(SqlValue(db, "SELECT count(*) FROM pieces"), "0");
  EXPECT_EQ(SqlValue(db, "SELECT text FROM cards"), card);
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

// The processor time a process has used so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i >= 11) ticks += std::stoll(field);   // utime and stime
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Out of file descriptors, callers waiting hear BUSY and the service does
// not spin on its listener; once descriptors are free it serves again.
TEST(ServerOutOfDescriptors, CallersHearBusyWithoutABusyLoopAndAreServedOnceFree) {
#ifdef __SANITIZE_ADDRESS__
  // The undefined-behaviour checker tells a readable object by writing it
  // into a pipe of its own: in a process without a descriptor left, every
  // object with a vtable then looks broken to it.
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  std::string db = TempPath("descriptors") + "/service.db";
  uint16_t port;
  // Every descriptor below a low limit taken, then two given back: room
  // for two calls.
  pid_t pid = SpawnServer(db, &port, kWait, [] {
    int top = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
      top = std::max(top, std::stoi(entry.path().filename().string()));
    rlimit limit{static_cast<rlim_t>(top + 8), static_cast<rlim_t>(top + 8)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(1);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    if (taken.size() < 2) _exit(1);
    close(taken.back());
    close(taken[taken.size() - 2]);
  });
  ASSERT_NE(port, 0);

  int held[2];
  for (int &fd : held) {
    fd = DialTaken(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Say(fd, service::CallTexts("0814711", "x")[0], 10), service::kLoginOk);
  }
  // Callers one after another for two seconds, each hearing BUSY, while the
  // service's processor time stays a small part of that.
  double cpu = CpuSeconds(pid);
  auto start = std::chrono::steady_clock::now();
  int callers = 0, busy = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    int fd = service::DialService("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    bool closed;
    std::string heard = HearUntilClosed(fd, &closed);
    close(fd);
    ++callers;
    if (heard != kBusyWord || !closed) break;
    ++busy;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(busy, callers);
  EXPECT_LT(CpuSeconds(pid) - cpu, 0.5 * wall);

  for (int fd : held) close(fd);
  std::string why;
  int rc = 1;
  for (int tries = 0; tries < 200 && rc != 0; ++tries) {
    rc = service::PlaceCall("127.0.0.1", port, service::CallTexts("0814711", "once free"), kWait, &why);
    if (rc != 0) usleep(50000);
  }
  EXPECT_EQ(rc, 0) << why;
  Kill9(pid);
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
  for (const auto &c : cases) EXPECT_EQ(service::AddressText(c.address, c.length), c.text);
}

// A login text of line with its own CRC, right whatever the line holds.
std::string LoginText(const std::string &line) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(line.data()), line.size())));
  return line + " " + crc + "\n";
}

TEST_F(WatchedServer, EachRefusalIsAnsweredAsEverLoggedWithItsReasonAndCounted) {
  service::ServerOptions options;
  options.faults.packing = 0;   // a block's bytes are its data masked, so one can be spoiled at will
  Start(options);
  std::vector<std::string> call = service::CallTexts("0814711", "a short card\n", 128, 0);
  std::vector<std::string> full = service::CallTexts("0814711", std::string(300, 'x'), 256, 0);
  std::string spoiled = call[1];
  spoiled[0] = static_cast<char>(spoiled[0] ^ 1);
  using R = service::Refusal;
  const struct {
    R reason;
    std::vector<std::string> before;   // each answered Login OK or ACK
    std::string line;                  // answered NAK
  } cases[] = {
      {R::kLoginCrc, {}, "0814711!2#128$(1.6) 1234\n"},
      {R::kClientCode, {}, LoginText("0924711!2#128$(1.6)")},
      {R::kCustomerTooLong, {}, LoginText("081123456789012!2#128$(1.6)")},
      {R::kProtocol, {}, LoginText("0814711!1#128$(1.6)")},
      {R::kBlockSize, {}, LoginText("0814711!2#100$(1.6)")},
      {R::kNotLogin, {}, LoginText("hello")},
      {R::kTooLong, {}, std::string(200, 'a') + "1\n"},
      {R::kBeforeLogin, {}, call[1]},
      {R::kBlockCrc, {call[0]}, spoiled},
      {R::kTooShort, {call[0]}, "\x81\x82\x83\n"},
      {R::kTooLong, {call[0]}, full[1]},
      {R::kAfterCard, {call[0], call[1]}, service::CallTexts("0814711", "another card\n", 128, 0)[1]},
  };
  std::map<R, int> counted;
  for (const auto &c : cases) {
    SCOPED_TRACE(service::RefusalLabel(c.reason));
    int fd = DialTaken(port);
    ASSERT_GE(fd, 0);
    for (const std::string &line : c.before)
      EXPECT_EQ(Say(fd, line, line == call[0] ? 10 : 1),
                line == call[0] ? service::kLoginOk : std::string(1, service::kAck));
    EXPECT_EQ(Say(fd, c.line, 1), std::string(1, service::kNak));
    close(fd);
    ++counted[c.reason];
  }

  std::string metrics = Settled();
  std::string log = Log();
  for (const auto &c : cases)
    EXPECT_NE(log.find(std::string(" refused, NAK: ") + service::RefusalText(c.reason) + "\n"), std::string::npos)
        << service::RefusalLabel(c.reason) << "\n"
        << log;
  for (int r = 1; r < service::kRefusals; ++r) {
    R reason = static_cast<R>(r);
    EXPECT_EQ(Sample(metrics, std::string("korvel_refusals_total{reason=\"") + service::RefusalLabel(reason) + "\"}"),
              counted[reason])
        << service::RefusalLabel(reason);
  }
  EXPECT_EQ(Sample(metrics, "korvel_naks_total"), static_cast<long long>(std::size(cases)));
  EXPECT_EQ(Sample(metrics, "korvel_calls_total{outcome=\"partial\"}"), static_cast<long long>(std::size(cases)) - 1);
  // The card of the last case was complete before its block out of turn.
  EXPECT_EQ(Sample(metrics, "korvel_calls_total{outcome=\"complete\"}"), 1);
  EXPECT_EQ(Sample(metrics, "korvel_cards_stored_total"), 1);
  EXPECT_EQ(Sample(metrics, "korvel_card_bytes_stored_total"), 13);
}

TEST_F(WatchedServer, AScriptedNakIsTheFaultScriptsRefusal) {
  service::ServerOptions options;
  options.faults.loginNaks = 1;
  options.faults.nakBlock[1] = 1;
  Start(options);
  std::string why;
  ASSERT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814711", "a card\n"), kWait, &why), 0) << why;
  std::string metrics = Settled();
  EXPECT_EQ(Sample(metrics, "korvel_refusals_total{reason=\"fault_script\"}"), 2);
  EXPECT_EQ(Sample(metrics, "korvel_naks_total"), 2);
  std::string log = Log();
  EXPECT_NE(log.find("login text refused, NAK: the fault script NAKs it\n"), std::string::npos) << log;
  EXPECT_NE(log.find("block 1 refused, NAK: the fault script NAKs it\n"), std::string::npos) << log;
}

TEST_F(WatchedServer, TheCountsFollowTheCallsAndEveryLogLineStartsWithItsTime) {
  service::ServerOptions options;
  options.maxCalls = 1;
  Start(options);
  std::string before = Ask("GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ(before.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << before;
  EXPECT_NE(before.find("\r\nContent-Type: text/plain; version=0.0.4\r\n"), std::string::npos) << before;
  for (const char *family : {"korvel_calls_total", "korvel_calls_in_progress", "korvel_busy_total", "korvel_naks_total",
                             "korvel_refusals_total", "korvel_cards_stored_total", "korvel_card_bytes_stored_total",
                             "korvel_store_errors_total"}) {
    EXPECT_NE(before.find(std::string("\n# HELP ") + family + " "), std::string::npos) << family;
    EXPECT_NE(before.find(std::string("\n# TYPE ") + family + " "), std::string::npos) << family;
  }
  EXPECT_EQ(Sample(before, "korvel_calls_total{outcome=\"complete\"}"), 0);
  EXPECT_EQ(Sample(before, "korvel_max_calls"), 1);

  // One call holds the only line: the next caller hears BUSY, and the
  // call shows as going on until it ends.
  int held = DialTaken(port);
  ASSERT_GE(held, 0);
  EXPECT_EQ(Say(held, service::CallTexts("0814711", "x")[0], 10), service::kLoginOk);
  int busy = service::DialService("127.0.0.1", port);
  bool closed;
  EXPECT_EQ(HearUntilClosed(busy, &closed), kBusyWord);
  close(busy);
  std::string during = Ask("GET /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Sample(during, "korvel_calls_in_progress"), 1);
  EXPECT_EQ(Sample(during, "korvel_busy_total"), 1);
  close(held);

  std::string card = Card(500, 3);
  std::string why;
  std::string after;
  ASSERT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814712", card), kWait, &why), 0) << why;
  after = Settled();
  EXPECT_EQ(Sample(after, "korvel_calls_total{outcome=\"complete\"}"), 1);
  EXPECT_EQ(Sample(after, "korvel_calls_total{outcome=\"partial\"}"), 1);
  EXPECT_EQ(Sample(after, "korvel_cards_stored_total"), 1);
  EXPECT_EQ(Sample(after, "korvel_card_bytes_stored_total"), static_cast<long long>(card.size()));
  EXPECT_EQ(Sample(after, "korvel_store_errors_total"), 0);

  std::string log = Log();
  std::istringstream lines(log);
  std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z korvel-service: .*)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_GE(count, 3) << log;   // the busy caller and the two calls
}

// A connection that ends before its first line (a port scan, a health
// check) is counted and logged, not stored; a call's number in the log is
// its id in the store, which an operator takes to `cards ID`.
TEST_F(WatchedServer, AConnectionWithoutALineIsNoCallAndTheLogNamesTheStoresId) {
  Start();
  for (const std::string &said : {std::string(), std::string("no line end"), std::string(5000, 'x')}) {
    int fd = DialTaken(port);
    ASSERT_GE(fd, 0);
    send(fd, said.data(), said.size(), MSG_NOSIGNAL);
    close(fd);
  }
  std::string why;
  ASSERT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814712", Card(300, 1)), kWait, &why), 0) << why;
  std::string after = Settled();
  EXPECT_EQ(Sample(after, "korvel_silent_connections_total"), 3);
  EXPECT_EQ(Sample(after, "korvel_calls_total{outcome=\"partial\"}"), 0);
  EXPECT_EQ(SqlValue(db, "SELECT count(*) FROM calls"), "1");
  const std::string id = SqlValue(db, "SELECT id FROM calls");
  std::string log = Log();
  EXPECT_NE(log.find("korvel-service: call " + id + " from 127.0.0.1:"), std::string::npos) << log;
  size_t unheard = 0;
  for (size_t at = 0; (at = log.find("no line heard, no call stored", at)) != std::string::npos; ++at) ++unheard;
  EXPECT_EQ(unheard, 3u) << log;
}

TEST_F(WatchedServer, BadRequestsGetTheirAnswersAndTheCallsGoOn) {
  Start();
  const struct {
    std::string request, status;
  } cases[] = {
      {"GET /metrics HTTP/1.1\n\n", "200 OK"},
      {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "200 OK"},
      {"GET / HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"GET /metricsx HTTP/1.1\r\n\r\n", "404 Not Found"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "405 Method Not Allowed"},
      {"hello\r\n\r\n", "400 Bad Request"},
      {"GET /metrics HTTP/2.0\r\n\r\n", "400 Bad Request"},
      {" /metrics HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {std::string(10000, 'a'), "431 Request Header Fields Too Large"},
      {std::string("GET /metrics HTTP/1.1\r\n\0\xff\r\n\r\n", 29), "200 OK"},
  };
  for (const auto &c : cases) EXPECT_EQ(Ask(c.request).rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << c.request;
  std::string head = Ask("HEAD /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");   // the head alone

  // Scrapers that never finish their requests, more than are served at
  // once: each is closed in its time, and calls and scrapes go on meanwhile.
  std::vector<int> stalled;
  for (int i = 0; i < 12; ++i) {
    int fd = service::DialService("127.0.0.1", metricsPort);
    ASSERT_GE(fd, 0);
    send(fd, "GET /met", 8, MSG_NOSIGNAL);
    stalled.push_back(fd);
  }
  std::string why;
  EXPECT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814711", Card(300, 1)), kWait, &why), 0) << why;
  for (int fd : stalled) {
    bool closed;
    EXPECT_EQ(HearUntilClosed(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
  }
  EXPECT_EQ(Sample(Settled(), "korvel_cards_stored_total"), 1);
}

TEST(UtcTimeText, IsTheWallClockInUtcToTheMillisecond) {
  const struct {
    int64_t ms;
    const char *text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951868799999, "2000-02-29T23:59:59.999Z"},
      {1798261262345, "2026-12-26T05:01:02.345Z"},
  };
  for (const auto &c : cases) EXPECT_EQ(service::UtcTimeText(c.ms), c.text);
  EXPECT_EQ(service::LogTime().size(), 25u);
}

}   // namespace
