// The service and its store's writer: on SQLite, a store held by another
// writer holds back only the ACKs that end cards, a store far behind turns
// new callers away, the writes that wait go in groups, and services that
// share a port share one file; on PostgreSQL (under
// tests/interop/postgres.sh), a database that stops answering holds back
// only those ACKs too.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/net/service_client.h"
#include "service/net/service_server.h"
#include "service/wall_clock.h"
#include "tests/posix/service/server_calls.h"
#include "tests/posix/service/store_calls.h"
#include "tests/posix/service/watched_server.h"
#include "tests/support.h"

namespace {

const std::string kAckText(1, service::kAck);

// Another writer of the file, holding its write lock until let go: the
// service's writer waits for it as for a slow disk.
class HeldStore {
 public:
  explicit HeldStore(const std::string &path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~HeldStore() { LetGo(); }
  void LetGo() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3 *db_ = nullptr;
};

// Whether anything arrives within ms: for what must not come while the
// store is held, however long it is waited for.
bool HeardWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

class StoreWriterTest : public WatchedServer {
 protected:
  std::string Metrics() { return Ask("GET /metrics HTTP/1.0\r\n\r\n"); }
  // Waits until the service has seen every caller of the test hang up.
  void AwaitNoCallGoingOn() {
    ASSERT_TRUE(Eventually([this] { return Sample(Metrics(), "korvel_calls_in_progress") == 0; }));
  }
};

// While another writer holds the store, a card's last ACK waits, and
// nothing else does: a new caller is taken and logged in, the other ACKs
// and the metrics answer. Let go, the ACK goes out with the card stored.
TEST_F(StoreWriterTest, AStoreThatWaitsHoldsBackOnlyTheAckThatEndsACard) {
  Start();
  std::string card = Card(300, 5);
  std::vector<std::string> texts = service::CallTexts("0814711", card);
  HeldStore held(db);
  int first = DialTaken(port);
  ASSERT_GE(first, 0);
  EXPECT_EQ(Say(first, texts[0], 10), service::kLoginOk);
  for (size_t i = 1; i + 1 < texts.size(); ++i) EXPECT_EQ(Say(first, texts[i], 1), kAckText) << i;
  ASSERT_EQ(send(first, texts.back().data(), texts.back().size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(texts.back().size()));

  int second = DialTaken(port);
  ASSERT_GE(second, 0);
  EXPECT_EQ(Say(second, texts[0], 10), service::kLoginOk);
  std::string metrics = Metrics();
  EXPECT_EQ(Sample(metrics, "korvel_calls_in_progress"), 2);
  EXPECT_EQ(Sample(metrics, "korvel_store_writes_waiting"), 3);   // two rows and a card
  EXPECT_FALSE(HeardWithin(first, 100)) << "the card's ACK went out before the card was stored";

  held.LetGo();
  EXPECT_EQ(Say(first, "", 1), kAckText);
  close(first);
  close(second);
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kComplete);
  EXPECT_EQ(stored[0].data, card);
  EXPECT_EQ(stored[1].outcome, service::Outcome::kPartial);
}

// A card that waits on the store longer than the service's own bound ends
// its call partial, never acknowledged, and stays so once the store has
// written what waited.
TEST_F(StoreWriterTest, ACardThatWaitsPastTheCallsBoundEndsPartial) {
  service::ServerOptions options;
  options.idleMs = 300;
  Start(options);
  std::vector<std::string> texts = service::CallTexts("0814711", "a card that waits");
  HeldStore held(db);
  int fd = DialTaken(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Say(fd, texts[0], 10), service::kLoginOk);
  bool closed;
  EXPECT_EQ(Say(fd, texts[1], 0), "");
  EXPECT_EQ(HearUntilClosed(fd, &closed), "") << "acknowledged before it was stored";
  EXPECT_TRUE(closed);
  close(fd);
  held.LetGo();
  Settle();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kPartial);
  EXPECT_EQ(SqlValue(db, "SELECT count(*) FROM cards"), "0");
  EXPECT_NE(Log().find("(no line heard or answered too long)"), std::string::npos) << Log();
}

// With four writes a line waiting, the next caller hears BUSY; the writes
// that waited go in one group, each call's in its order, and the service
// takes calls again.
TEST_F(StoreWriterTest, AStoreFarBehindTurnsNewCallersAwayAndCatchesUpInGroups) {
  service::ServerOptions options;
  options.maxCalls = 2;
  Start(options);
  std::vector<std::string> texts = service::CallTexts("0814711", "x");
  {
    HeldStore held(db);
    for (int i = 0; i < 4; ++i) {   // a row and an end each: 8 writes, four for each of the two lines
      int fd = DialTaken(port);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(Say(fd, texts[0], 10), service::kLoginOk);
      close(fd);
      ASSERT_NO_FATAL_FAILURE(AwaitNoCallGoingOn());
    }
    int refused = service::DialService("127.0.0.1", port);
    ASSERT_GE(refused, 0);
    bool closed;
    EXPECT_EQ(HearUntilClosed(refused, &closed), kBusyWord);
    close(refused);
    std::string metrics = Metrics();
    EXPECT_EQ(Sample(metrics, "korvel_busy_total"), 1);
    EXPECT_EQ(Sample(metrics, "korvel_store_writes_waiting"), 8);
    EXPECT_NE(Log().find("refused: the store is behind, 8 writes waiting"), std::string::npos) << Log();
  }
  Settle();
  std::string metrics = Metrics();
  EXPECT_EQ(Sample(metrics, "korvel_store_writes_total"), 8);
  // The first row alone, taken before the store was let go; then all the
  // rest in one.
  EXPECT_EQ(Sample(metrics, "korvel_store_groups_total"), 2);
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 4u);
  for (const Stored &s : stored) EXPECT_EQ(s.outcome, service::Outcome::kPartial);
  std::string why;
  EXPECT_EQ(service::PlaceCall("127.0.0.1", port, texts, kWait, &why), 0) << why;
}

// A retention forgets, beside the calls, those started longer ago, and logs
// their ids; a reload that sets one forgets at once.
TEST_F(StoreWriterTest, ARetentionForgetsTheCallsStartedLongerAgo) {
  service::ServerOptions options;
  Start(options);
  std::string error;
  service::Store *other = service::OpenStore(db, &error);   // another writer of the file
  ASSERT_NE(other, nullptr) << error;
  int64_t now = service::WallClockMs();
  for (int64_t age : {3 * 86400000LL, 3600000LL}) {
    service::CallRecord call = Record("0814711", "a card", service::Outcome::kComplete, 0);
    call.startedAt = now - age;
    ASSERT_EQ(service::SaveCall(other, call), 0) << service::StoreError(other);
  }
  service::CloseStore(other);
  // As the service was started, with the retention added.
  options.host = "127.0.0.1";
  options.db = db;
  options.metrics = true;
  options.retainDays = 2;
  std::string why;
  ASSERT_EQ(service::ReloadServer(server, options, &why), 0) << why;
  Eventually([this] { return Log().find("forgot ") != std::string::npos; });
  EXPECT_NE(Log().find("korvel-service: forgot 1 calls started before "), std::string::npos) << Log();
  EXPECT_NE(Log().find(": 1\n"), std::string::npos) << Log();
  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(SqlValue(db, "SELECT id FROM calls"), "2");
}

// Two services on one port (--reuse-port) and one SQLite file: the system
// spreads the callers over them, and every card is stored whole. The second
// starts while the first keeps a card in pieces, and leaves it to it.
TEST(ServicesOnOnePort, ShareOneFileAndTurnNoCallerAway) {
  const std::string db = TempPath("one-port") + "/service.db";
  service::ServerOptions options;
  options.db = db;
  options.log = false;
  options.reusePort = true;
  options.metrics = true;
  std::string error;
  service::Server *first = service::OpenServer(options, &error);
  ASSERT_NE(first, nullptr) << error;
  std::atomic<bool> stop{false};
  std::thread firstRuns([&] { service::RunServer(first, &stop); });
  options.port = service::ServerPort(first);

  // Blocks cut short by CR LF pairs: each could be the card's last, so the
  // card is kept in pieces as it goes.
  std::string lines;
  for (int i = 0; i < 17; ++i) lines += "abcd\n";
  int fd = DialTaken(options.port);
  ASSERT_GE(fd, 0);
  std::string kept;
  auto sendBlock = [&](int block) {
    std::string data = lines + static_cast<char>('a' + block);
    std::vector<std::string> texts = service::CallTexts("0814711", data);
    if (block == 0) {
      EXPECT_EQ(Say(fd, texts[0], 10), service::kLoginOk);
    }
    EXPECT_EQ(Say(fd, texts[1], 1), kAckText) << block;
    kept += data;
  };
  for (int block = 0; block < 3; ++block) sendBlock(block);

  service::Server *second = service::OpenServer(options, &error);
  ASSERT_NE(second, nullptr) << error;
  std::thread secondRuns([&] { service::RunServer(second, &stop); });
  for (int block = 3; block < 6; ++block) sendBlock(block);
  close(fd);

  std::vector<std::string> cards;
  for (int i = 0; i < 24; ++i) cards.push_back(Card(100 + 90 * i, i));
  std::vector<std::thread> callers;
  std::vector<int> results(cards.size(), -2);
  for (size_t i = 0; i < cards.size(); ++i)
    callers.emplace_back([&, i] {
      std::string why;
      results[i] = service::PlaceCall("127.0.0.1", options.port, service::CallTexts("0814711", cards[i]), kWait, &why);
      EXPECT_EQ(results[i], 0) << why;
    });
  for (auto &t : callers) t.join();
  EXPECT_TRUE(AllSettled({first, second}));
  const std::string complete = "korvel_calls_total{outcome=\"complete\"}", scrape = "GET /metrics HTTP/1.0\r\n\r\n";
  long long byFirst = Sample(AskAt(service::ServerMetricsPort(first), scrape), complete);
  long long bySecond = Sample(AskAt(service::ServerMetricsPort(second), scrape), complete);
  EXPECT_GE(bySecond, 1) << "the second service took no caller";
  EXPECT_EQ(byFirst + bySecond, static_cast<long long>(cards.size()) + 1);
  stop = true;
  firstRuns.join();
  secondRuns.join();
  service::CloseServer(first);
  service::CloseServer(second);

  std::vector<Stored> stored = ReadStore(db);
  ASSERT_EQ(stored.size(), cards.size() + 1);
  EXPECT_EQ(stored[0].outcome, service::Outcome::kComplete);
  EXPECT_EQ(stored[0].data, kept);
  std::multiset<std::string> sent(cards.begin(), cards.end()), got;
  for (size_t i = 1; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].outcome, service::Outcome::kComplete);
    got.insert(stored[i].data);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

// The server process of the service's session on the database, stopped
// while it lives and let go on at its end, whatever the test did meanwhile.
class StoppedSession {
 public:
  explicit StoppedSession(int pid) : pid_(pid) { EXPECT_EQ(kill(pid_, SIGSTOP), 0); }
  ~StoppedSession() { LetGo(); }
  void LetGo() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  int pid_;
};

// A service on the tests' own PostgreSQL, when there is one.
class PgStoreServed : public RunningServer {
 protected:
  PgStoreServed() : RunningServer(std::getenv("KORVEL_PG") ? std::getenv("KORVEL_PG") : "") {}
};

TEST_F(PgStoreServed, ADatabaseThatStopsAnsweringHoldsBackOnlyTheAckThatEndsACard) {
  if (db.empty()) GTEST_SKIP() << "run under tests/interop/postgres.sh";
  PGconn *admin = PQconnectdb(db.c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
  PQsetNoticeProcessor(
      admin, [](void *, const char *) {}, nullptr);
  auto query = [admin](const char *sql) {
    PGresult *res = PQexec(admin, sql);
    std::string first = PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
    EXPECT_NE(PQresultStatus(res), PGRES_FATAL_ERROR) << PQresultErrorMessage(res);
    PQclear(res);
    return first;
  };
  query(
      "DROP VIEW IF EXISTS calls_text; DROP FUNCTION IF EXISTS korvel_windows1252(bytea);"
      " DROP TABLE IF EXISTS pieces, cards, partials, calls, korvel_schema");
  service::ServerOptions options;
  options.metrics = true;
  ASSERT_NO_FATAL_FAILURE(Run(options));
  int pid = std::atoi(query("SELECT pid FROM pg_stat_activity WHERE application_name = 'korvel-service'").c_str());
  ASSERT_GT(pid, 0);

  std::string card = Card(300, 8);
  std::vector<std::string> texts = service::CallTexts("0814711", card);
  int first = DialTaken(port);
  ASSERT_GE(first, 0);
  EXPECT_EQ(Say(first, texts[0], 10), service::kLoginOk);
  for (size_t i = 1; i + 1 < texts.size(); ++i) EXPECT_EQ(Say(first, texts[i], 1), kAckText) << i;
  {
    StoppedSession stopped(pid);
    ASSERT_EQ(send(first, texts.back().data(), texts.back().size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(texts.back().size()));
    int second = DialTaken(port);
    ASSERT_GE(second, 0);
    EXPECT_EQ(Say(second, texts[0], 10), service::kLoginOk);
    std::string metrics = AskAt(service::ServerMetricsPort(server), "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Sample(metrics, "korvel_calls_in_progress"), 2);
    EXPECT_FALSE(HeardWithin(first, 100)) << "the card's ACK went out before the card was stored";
    close(second);
  }
  EXPECT_EQ(Say(first, "", 1), kAckText);
  close(first);
  Settle();
  EXPECT_EQ(query("SELECT string_agg(outcome, ' ' ORDER BY id) FROM calls"), "complete partial");
  EXPECT_EQ(query("SELECT encode(text, 'escape') FROM cards"), card);
  PQfinish(admin);
}

}   // namespace
