// The service's PostgreSQL store against a server of the test's own
// (tests/interop/postgres.sh starts it; without one these tests skip): calls
// and cards read back as saved, partial data apart from the cards, cards
// kept as they go in pieces read joined, the tables' version and the
// databases refused, the pieces of a killed service folded and not those of
// a live one, several services on one database, the server restarted or
// stopped under an open store, and no password in any reason. And the
// store as store.h chooses it by its name, with the tools on it: the
// service's log, cards and backup.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/registration_service.h"
#include "service/store/store.h"
#include "service/store/store_postgres.h"
#include "tests/posix/service/run_tool.h"
#include "tests/posix/service/server_calls.h"
#include "tests/posix/service/store_calls.h"
#include "tests/support.h"

namespace {

using service::CallRecord;
using service::CallWrite;
using service::CallWriteKind;
using service::Outcome;
using service::PgStore;
using namespace std::string_literals;

CallWrite Write(CallWriteKind kind, int64_t id, const CallRecord &call) {
  CallWrite w;
  w.kind = kind;
  w.id = id;
  w.call = call;
  return w;
}

// The test role's password, from the harness's password file.
std::string RolePassword() {
  std::ifstream file(std::getenv("PGPASSFILE"));
  std::string line;
  const std::string role = ":korvel:";
  while (std::getline(file, line))
    if (line.rfind("*:*:*", 0) == 0 && line.compare(5, role.size(), role) == 0) return line.substr(5 + role.size());
  return "";
}

// Every object of the store, dropped so that a test starts from an empty database.
const std::string kDropStore =
    "DROP VIEW IF EXISTS calls_text; DROP FUNCTION IF EXISTS korvel_windows1252(bytea);"
    " DROP TABLE IF EXISTS pieces, cards, partials, calls, korvel_schema";
// A version newer than this program's, and the refusal of a store of it.
const std::string kNewer = std::to_string(service::kSchemaVersion + 1);
const std::string kNewerRefused = "the store is of version " + kNewer + ", newer than this program knows (" +
                                  std::to_string(service::kSchemaVersion) + ")";

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *pg = std::getenv("KORVEL_PG");
    if (!pg) GTEST_SKIP() << "run under tests/interop/postgres.sh";
    conninfo = pg;
    admin = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    PQsetNoticeProcessor(
        admin, [](void *, const char *) {}, nullptr);
    Exec(kDropStore);
    store = Open();
    ASSERT_NE(store, nullptr);
  }
  void TearDown() override {
    service::PgCloseStore(store);
    if (admin) PQfinish(admin);
  }

  PgStore *Open(const std::string &with = "") {
    std::string error;
    PgStore *opened = service::PgOpenStore(conninfo + with, &error);
    EXPECT_NE(opened, nullptr) << error;
    return opened;
  }
  // The test's own connection, made again once a restart took it.
  PGresult *AdminExec(const std::string &sql) {
    PGresult *res = PQexec(admin, sql.c_str());
    if (PQresultStatus(res) != PGRES_FATAL_ERROR || PQresultErrorField(res, PG_DIAG_SQLSTATE)) return res;
    PQclear(res);
    PQreset(admin);
    return PQexec(admin, sql.c_str());
  }
  void Exec(const std::string &sql) {
    PGresult *res = AdminExec(sql);
    EXPECT_TRUE(PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(res);
    PQclear(res);
  }
  // The first value of the answer to sql, as text.
  std::string Value(const std::string &sql) {
    PGresult *res = AdminExec(sql);
    EXPECT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(res);
    std::string value = PQntuples(res) ? PQgetvalue(res, 0, 0) : "";
    PQclear(res);
    return value;
  }
  // Whether some session holds the lock of call id.
  bool Locked(int64_t id) {
    return Value(
               "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1 AND "
               "(classid::bigint << 32 | objid::bigint) = " +
               std::to_string(id)) != "0";
  }
  std::string Pieces(int64_t id) { return Value("SELECT count(*) FROM pieces WHERE call = " + std::to_string(id)); }
  // Everything the tables hold of call id but its id, as text.
  std::string Stored(int64_t id) {
    const std::string call = std::to_string(id);
    return Value("SELECT concat_ws(' ', (SELECT to_jsonb(c) - 'id' FROM calls c WHERE id = " + call +
                 "), (SELECT to_jsonb(k) - 'call' FROM cards k WHERE call = " + call +
                 "), (SELECT to_jsonb(p) - 'call' FROM partials p WHERE call = " + call +
                 "), (SELECT jsonb_agg(to_jsonb(s) - 'call' ORDER BY \"offset\") FROM pieces s WHERE call = " + call +
                 "))");
  }
  std::string AdvisoryLocks() { return Value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"); }
  std::vector<service::StoredCall> Calls(PgStore *from) {
    std::vector<service::StoredCall> calls;
    EXPECT_EQ(service::PgLoadCalls(from, &calls), 0) << service::PgStoreError(from);
    return calls;
  }
  std::string Card(PgStore *from, int64_t id) {
    std::string card;
    EXPECT_EQ(service::PgLoadCard(from, id, &card), 0) << service::PgStoreError(from);
    return card;
  }
  std::string Partial(PgStore *from, int64_t id) {
    std::string data;
    EXPECT_EQ(service::PgLoadPartial(from, id, &data), 0) << service::PgStoreError(from);
    return data;
  }
  // pg_ctl on the test's server: "restart", "stop", "start", with its options.
  void Control(const std::vector<std::string> &args) {
    std::vector<std::string> run = {std::getenv("KORVEL_PG_CTL")};
    run.insert(run.end(), args.begin(), args.end());
    std::filesystem::path dir = TempPath("pg_ctl");
    std::filesystem::create_directories(dir);
    std::string out, err;
    ASSERT_EQ(RunTool(run, dir, &out, &err), 0) << out << err;
  }
  // Keeps the call as a service would, block by block: data grows at its end.
  void Keep(PgStore *into, int64_t id, CallRecord *call, const std::string &more, Outcome outcome) {
    call->data += more;
    call->outcome = outcome;
    ASSERT_EQ(service::PgKeepCardSoFar(into, id, *call), 0) << service::PgStoreError(into);
  }

  std::string conninfo;
  PGconn *admin = nullptr;
  PgStore *store = nullptr;
};

TEST_F(PgStoreTest, CallsAndCardsReadBackAsSaved) {
  const char raw[] = "card\0with\x80\xff bytes\n";
  CallRecord complete = Record("0814711", std::string(raw, sizeof raw - 1), Outcome::kComplete, 1000);
  CallRecord partial = Record("081NO_ID", "half a card", Outcome::kPartial, 90000);
  partial.hungUp = true;
  partial.address = "COM1";
  CallRecord empty = Record("0815", "", Outcome::kComplete, 200000);
  // The caller chooses the customer code and the version: any byte.
  CallRecord odd = Record("081\xff\0!"s, "x", Outcome::kComplete, 300000);
  odd.version = "\x80\0"s;
  odd.startedAt = odd.endedAt = 0;
  odd.address = "";
  std::vector<const CallRecord *> saved = {&complete, &partial, &empty, &odd};
  for (const CallRecord *call : saved) ASSERT_EQ(service::PgSaveCall(store, *call), 0) << service::PgStoreError(store);
  service::PgCloseStore(store);
  store = Open();
  ASSERT_NE(store, nullptr);

  std::vector<service::StoredCall> calls = Calls(store);
  ASSERT_EQ(calls.size(), saved.size());
  for (size_t i = 0; i < saved.size(); ++i) {
    const CallRecord &want = *saved[i], &got = calls[i].record;
    SCOPED_TRACE(i);
    if (i) {
      EXPECT_LT(calls[i - 1].id, calls[i].id);
    }
    EXPECT_EQ(calls[i].bytes, static_cast<int64_t>(want.data.size()));
    EXPECT_EQ(got.customer, want.customer);
    EXPECT_EQ(got.protocol, want.protocol);
    EXPECT_EQ(got.blocksize, want.blocksize);
    EXPECT_EQ(got.version, want.version);
    EXPECT_TRUE(got.data.empty());
    EXPECT_EQ(got.blocks, want.blocks);
    EXPECT_EQ(got.naks, want.naks);
    EXPECT_EQ(got.started, want.started);
    EXPECT_EQ(got.ended, want.ended);
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.startedAt, want.startedAt);
    EXPECT_EQ(got.endedAt, want.endedAt);
    EXPECT_EQ(got.outcome, want.outcome);
    EXPECT_EQ(got.hungUp, want.hungUp);
    std::string data = "unchanged";
    if (want.outcome == Outcome::kComplete) {
      EXPECT_EQ(Card(store, calls[i].id), want.data);
      EXPECT_EQ(service::PgLoadPartial(store, calls[i].id, &data), 1);
    } else {
      EXPECT_EQ(Partial(store, calls[i].id), want.data);
      EXPECT_EQ(service::PgLoadCard(store, calls[i].id, &data), 1);
    }
    EXPECT_EQ(data, "unchanged");
  }
  std::string none;
  EXPECT_EQ(service::PgLoadCard(store, calls.back().id + 1, &none), 1);

  CallRecord open = Record("0814711", "", Outcome::kOpen, 0);
  EXPECT_EQ(service::PgSaveCall(store, open), -1);
  EXPECT_STREQ(service::PgStoreError(store), "the call has not ended");
}

TEST_F(PgStoreTest, TablesCarryTheirVersion) {
  EXPECT_EQ(Value("SELECT version FROM korvel_schema"), std::to_string(service::kSchemaVersion));
  EXPECT_EQ(Value("SELECT count(*) FROM korvel_schema"), "1");
  service::PgCloseStore(store);
  store = Open();   // a store of this version is taken as it is
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Value("SELECT count(*) FROM korvel_schema"), "1");
  service::PgCloseStore(store);
  store = nullptr;

  const struct {
    std::string sql, reason;
  } refused[] = {
      {"UPDATE korvel_schema SET version = " + kNewer, kNewerRefused},
      {"INSERT INTO korvel_schema VALUES (2)", "not a store of the service: korvel_schema has 2 rows, not one"},
      {kDropStore + "; CREATE TABLE calls (x INTEGER)",
       "the store could not be brought to version 2: relation \"calls\" already exists"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.sql);
    Exec(kDropStore);
    PgStore *made = Open();
    service::PgCloseStore(made);
    Exec(c.sql);
    std::string error;
    EXPECT_EQ(service::PgOpenStore(conninfo, &error), nullptr);
    EXPECT_EQ(error, c.reason);
  }
  EXPECT_EQ(Value("SELECT count(*) FROM calls"), "0");   // nothing of the store was made there
}

TEST_F(PgStoreTest, CardKeptAsItGoesReadsJoined) {
  CallRecord call = Record("0814711", "", Outcome::kOpen, 1000);
  int64_t id = service::PgOpenCall(store, call);
  ASSERT_GT(id, 0) << service::PgStoreError(store);
  EXPECT_TRUE(Locked(id));
  EXPECT_EQ(Partial(store, id), "");

  Keep(store, id, &call, "first block ", Outcome::kOpen);
  Keep(store, id, &call, "\0second "s, Outcome::kOpen);
  EXPECT_EQ(Partial(store, id), call.data);
  Keep(store, id, &call, "", Outcome::kOpen);   // nothing new: no piece
  EXPECT_EQ(Pieces(id), "2");
  // The end block makes it complete in the one transaction that keeps it.
  Keep(store, id, &call, "end", Outcome::kComplete);
  EXPECT_EQ(Card(store, id), call.data);
  std::string data;
  EXPECT_EQ(service::PgLoadPartial(store, id, &data), 1);
  std::vector<service::StoredCall> calls = Calls(store);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bytes, static_cast<int64_t>(call.data.size()));
  EXPECT_EQ(calls[0].record.outcome, Outcome::kComplete);

  CallRecord shorter = call;
  shorter.data = "first";
  EXPECT_EQ(service::PgKeepCardSoFar(store, id, shorter), -1);
  EXPECT_STREQ(service::PgStoreError(store), "the call has less data than the store holds of it");
  EXPECT_EQ(service::PgKeepCardSoFar(store, id + 1, call), -1);
  EXPECT_STREQ(service::PgStoreError(store), "no such call");
  EXPECT_EQ(service::PgUpdateCall(store, id + 1, call), -1);
  EXPECT_STREQ(service::PgStoreError(store), "no such call");

  // The call's end writes its card whole and lets its lock go.
  call.hungUp = true;
  ASSERT_EQ(service::PgUpdateCall(store, id, call), 0) << service::PgStoreError(store);
  EXPECT_EQ(Pieces(id), "0");
  EXPECT_EQ(Value("SELECT octet_length(text) FROM cards WHERE call = " + std::to_string(id)),
            std::to_string(call.data.size()));
  EXPECT_FALSE(Locked(id));
  EXPECT_TRUE(Calls(store)[0].record.hungUp);

  // A call saved again as partial goes back to the partial data.
  call.outcome = Outcome::kPartial;
  ASSERT_EQ(service::PgUpdateCall(store, id, call), 0) << service::PgStoreError(store);
  EXPECT_EQ(Partial(store, id), call.data);
  EXPECT_EQ(service::PgLoadCard(store, id, &data), 1);
}

TEST_F(PgStoreTest, FoldsOnlyTheCallsOfServicesGone) {
  // A live service in the middle of a card.
  CallRecord live = Record("0811", "", Outcome::kOpen, 1000);
  int64_t liveId = service::PgOpenCall(store, live);
  ASSERT_GT(liveId, 0) << service::PgStoreError(store);
  Keep(store, liveId, &live, "live one ", Outcome::kOpen);
  Keep(store, liveId, &live, "live two ", Outcome::kOpen);

  // A service killed in the middle of two calls: one whose card was whole
  // (its end block kept, the caller not yet told), one cut short.
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  pid_t child = fork();
  if (child == 0) {
    std::string error;
    PgStore *dying = service::PgOpenStore(conninfo, &error);
    int64_t kept[2] = {-1, -1};
    CallRecord whole = Record("0812", "", Outcome::kOpen, 2000), cut = Record("0813", "", Outcome::kOpen, 3000);
    if (dying) {
      kept[0] = service::PgOpenCall(dying, whole);
      kept[1] = service::PgOpenCall(dying, cut);
      whole.data = "whole one ";
      cut.data = "cut one ";
      bool ok =
          service::PgKeepCardSoFar(dying, kept[0], whole) == 0 && service::PgKeepCardSoFar(dying, kept[1], cut) == 0;
      whole.data += "whole end";
      whole.outcome = Outcome::kComplete;
      cut.data += "cut two";
      ok = ok && service::PgKeepCardSoFar(dying, kept[0], whole) == 0 &&
           service::PgKeepCardSoFar(dying, kept[1], cut) == 0;
      if (!ok) kept[0] = kept[1] = -1;
    }
    if (write(ids[1], kept, sizeof kept) != sizeof kept) _exit(1);
    kill(getpid(), SIGKILL);
  }
  close(ids[1]);
  int64_t dead[2] = {-1, -1};
  ASSERT_EQ(read(ids[0], dead, sizeof dead), static_cast<ssize_t>(sizeof dead));
  close(ids[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(dead[0], 0);
  ASSERT_GT(dead[1], 0);
  // The server drops the session of the killed service on its own time.
  ASSERT_TRUE(Eventually([&] { return !Locked(dead[0]) && !Locked(dead[1]); }));

  // A service started now folds the dead one's calls only.
  PgStore *next = Open();
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(service::PgFoldPieces(next), 0) << service::PgStoreError(next);
  EXPECT_EQ(Pieces(liveId), "2");
  EXPECT_EQ(Pieces(dead[0]), "0");
  EXPECT_EQ(Pieces(dead[1]), "0");
  EXPECT_EQ(Value("SELECT convert_from(text, 'UTF8') FROM cards WHERE call = " + std::to_string(dead[0])),
            "whole one whole end");
  EXPECT_EQ(Value("SELECT convert_from(data, 'UTF8') FROM partials WHERE call = " + std::to_string(dead[1])),
            "cut one cut two");
  std::vector<service::StoredCall> calls = Calls(next);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].record.outcome, Outcome::kComplete);
  EXPECT_EQ(calls[2].record.outcome, Outcome::kPartial);   // a call whose service died stays partial
  EXPECT_EQ(Card(next, dead[0]), "whole one whole end");
  EXPECT_EQ(Partial(next, dead[1]), "cut one cut two");

  // So does the live service's own fold.
  ASSERT_EQ(service::PgFoldPieces(store), 0) << service::PgStoreError(store);
  EXPECT_EQ(Pieces(liveId), "2");

  // The live call goes on and ends as if nothing happened.
  EXPECT_EQ(Partial(next, liveId), "live one live two ");
  Keep(store, liveId, &live, "live end", Outcome::kComplete);
  ASSERT_EQ(service::PgUpdateCall(store, liveId, live), 0) << service::PgStoreError(store);
  EXPECT_EQ(Card(next, liveId), "live one live two live end");
  service::PgCloseStore(next);
}

TEST_F(PgStoreTest, ServicesShareOneDatabase) {
  // Services that open an empty database at once make its tables once.
  Exec(kDropStore);
  std::vector<PgStore *> stores(4, nullptr);
  std::vector<std::string> errors(stores.size());
  {
    std::vector<std::thread> opening;
    for (size_t i = 0; i < stores.size(); ++i)
      opening.emplace_back([&, i] { stores[i] = service::PgOpenStore(conninfo, &errors[i]); });
    for (std::thread &t : opening) t.join();
  }
  for (size_t i = 0; i < stores.size(); ++i) ASSERT_NE(stores[i], nullptr) << errors[i];
  EXPECT_EQ(Value("SELECT count(*) FROM korvel_schema"), "1");

  // Calls of every service at once, interleaved block by block.
  std::vector<CallRecord> calls;
  std::vector<int64_t> ids;
  for (size_t i = 0; i < stores.size(); ++i) {
    calls.push_back(Record("081" + std::to_string(i), "", Outcome::kOpen, 1000 * i));
    ids.push_back(service::PgOpenCall(stores[i], calls[i]));
    ASSERT_GT(ids[i], 0) << service::PgStoreError(stores[i]);
  }
  for (int block = 0; block < 3; ++block)
    for (size_t i = 0; i < stores.size(); ++i)
      Keep(stores[i], ids[i], &calls[i], std::to_string(i) + ":" + std::to_string(block) + " ",
           block == 2 ? Outcome::kComplete : Outcome::kOpen);
  for (size_t i = 0; i < stores.size(); i += 2) {
    ASSERT_EQ(service::PgUpdateCall(stores[i], ids[i], calls[i]), 0) << service::PgStoreError(stores[i]);
    ASSERT_EQ(service::PgSaveCall(stores[i], Record("0819", "saved", Outcome::kPartial, 0)), 0);
  }
  for (PgStore *s : stores) ASSERT_EQ(service::PgFoldPieces(s), 0) << service::PgStoreError(s);

  std::vector<service::StoredCall> stored = Calls(store);
  EXPECT_EQ(stored.size(), stores.size() + stores.size() / 2);
  for (size_t i = 0; i < stores.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Card(stores[(i + 1) % stores.size()], ids[i]), calls[i].data);
    EXPECT_EQ(Pieces(ids[i]), i % 2 ? "3" : "0");   // the live ones are not folded
  }
  for (PgStore *s : stores) service::PgCloseStore(s);
}

// What a call does after its open, as a service writes it: each step a
// keep or an update of the call with its data grown by more.
struct CallStep {
  CallWriteKind kind;
  std::string more;
  Outcome outcome;
};
struct CallScript {
  const char *what;
  std::vector<CallStep> steps;
};

std::string Blocks(int count, char fill) { return std::string(1024 * static_cast<size_t>(count), fill); }

const CallScript kScripts[] = {
    {"kept block by block, then complete",
     {{CallWriteKind::kKeep, "block one ", Outcome::kOpen},
      {CallWriteKind::kKeep, "block two ", Outcome::kOpen},
      {CallWriteKind::kKeep, "end", Outcome::kComplete},
      {CallWriteKind::kUpdate, "", Outcome::kComplete}}},
    {"cut short", {{CallWriteKind::kKeep, "half ", Outcome::kOpen}, {CallWriteKind::kUpdate, "", Outcome::kPartial}}},
    {"keeps with nothing new, left open",
     {{CallWriteKind::kKeep, "", Outcome::kOpen},
      {CallWriteKind::kKeep, "one", Outcome::kOpen},
      {CallWriteKind::kKeep, "", Outcome::kOpen}}},
    {"ended without a keep", {{CallWriteKind::kUpdate, "the whole card", Outcome::kComplete}}},
    {"a card of many blocks",
     {{CallWriteKind::kKeep, Blocks(64, 'a'), Outcome::kOpen},
      {CallWriteKind::kKeep, Blocks(64, 'b'), Outcome::kComplete},
      {CallWriteKind::kUpdate, "", Outcome::kComplete}}},
    {"saved again while it goes on",
     {{CallWriteKind::kKeep, "first ", Outcome::kOpen},
      {CallWriteKind::kUpdate, "second ", Outcome::kOpen},
      {CallWriteKind::kKeep, "third", Outcome::kOpen}}},
    {"kept complete, its end not yet written", {{CallWriteKind::kKeep, "card", Outcome::kComplete}}},
    {"nothing after its open", {}},
};

// Many calls written in two groups, their opens and then everything else,
// each group in one round trip, are stored as the same calls written one
// write at a time: the same rows, pieces and locks.
TEST_F(PgStoreTest, GroupStoresWhatWritesOneAtATimeStore) {
  PgStore *alone = Open();
  ASSERT_NE(alone, nullptr);
  const size_t copies = 6;
  std::vector<const CallScript *> scripts;
  std::vector<CallRecord> calls;
  std::vector<CallWrite> opens;
  for (size_t copy = 0; copy < copies; ++copy)
    for (const CallScript &script : kScripts) {
      scripts.push_back(&script);
      calls.push_back(Record("081" + std::to_string(calls.size()), "", Outcome::kOpen, 1000 * calls.size()));
      opens.push_back(Write(CallWriteKind::kOpen, -1, calls.back()));
    }
  std::vector<int64_t> grouped(calls.size()), single(calls.size());
  uint64_t before = service::PgRoundTrips(store);
  ASSERT_EQ(service::PgWriteCalls(store, &opens), static_cast<int>(opens.size())) << service::PgStoreError(store);
  EXPECT_EQ(service::PgRoundTrips(store) - before, 1u);
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(opens[i].rc, 0) << opens[i].error;
    grouped[i] = opens[i].id;
    single[i] = service::PgOpenCall(alone, calls[i]);
    ASSERT_GT(single[i], 0) << service::PgStoreError(alone);
  }

  // The calls' writes interleaved, step by step, several of a call in one group.
  std::vector<CallWrite> writes;
  size_t steps = 0;
  for (const CallScript &script : kScripts) steps = std::max(steps, script.steps.size());
  for (size_t step = 0; step < steps; ++step)
    for (size_t i = 0; i < calls.size(); ++i) {
      if (step >= scripts[i]->steps.size()) continue;
      const CallStep &s = scripts[i]->steps[step];
      if (!s.more.empty()) calls[i].data += std::to_string(i) + ":" + s.more;
      calls[i].outcome = s.outcome;
      calls[i].blocks = static_cast<int>(step);
      writes.push_back(Write(s.kind, grouped[i], calls[i]));
      int rc = s.kind == CallWriteKind::kKeep ? service::PgKeepCardSoFar(alone, single[i], calls[i])
                                              : service::PgUpdateCall(alone, single[i], calls[i]);
      ASSERT_EQ(rc, 0) << scripts[i]->what << ": " << service::PgStoreError(alone);
    }
  before = service::PgRoundTrips(store);
  ASSERT_EQ(service::PgWriteCalls(store, &writes), static_cast<int>(writes.size())) << service::PgStoreError(store);
  EXPECT_EQ(service::PgRoundTrips(store) - before, 1u);
  for (const CallWrite &w : writes) EXPECT_EQ(w.rc, 0) << w.error;

  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(scripts[i]->what);
    EXPECT_EQ(Stored(grouped[i]), Stored(single[i]));
    EXPECT_EQ(Locked(grouped[i]), Locked(single[i]));
    if (calls[i].outcome == Outcome::kComplete) {
      EXPECT_EQ(Card(store, grouped[i]), calls[i].data);
    } else {
      EXPECT_EQ(Partial(store, grouped[i]), calls[i].data);
    }
  }
  service::PgCloseStore(alone);
}

// A group with a write the store refuses takes every other write and
// fails that one alone, with the reason it has alone; the session keeps
// no lock of the rows rolled back meanwhile.
TEST_F(PgStoreTest, GroupFailsOnlyTheWriteRefused) {
  const struct {
    const char *what;
    CallWriteKind kind;
    int64_t past;   // how far past the kept call's id the bad write's is
    const char *data;
    const char *reason;
  } refused[] = {
      {"a keep of no row", CallWriteKind::kKeep, 1000, "data", "no such call"},
      {"an update of no row", CallWriteKind::kUpdate, 1000, "data", "no such call"},
      {"a keep of less than the store holds", CallWriteKind::kKeep, 0, "one",
       "the call has less data than the store holds of it"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.what);
    CallRecord kept = Record("0811", "", Outcome::kOpen, 1000), ended = Record("0812", "", Outcome::kOpen, 2000);
    int64_t keptId = service::PgOpenCall(store, kept), endedId = service::PgOpenCall(store, ended);
    ASSERT_GT(keptId, 0) << service::PgStoreError(store);
    ASSERT_GT(endedId, 0) << service::PgStoreError(store);
    Keep(store, keptId, &kept, "one two ", Outcome::kOpen);
    kept.data += "three";
    ended.data = "a card";
    ended.outcome = Outcome::kComplete;
    CallRecord bad = kept;
    bad.data = c.data;
    std::vector<CallWrite> writes = {Write(CallWriteKind::kOpen, -1, Record("0813", "", Outcome::kOpen, 3000)),
                                     Write(CallWriteKind::kKeep, keptId, kept),
                                     Write(CallWriteKind::kUpdate, endedId, ended),
                                     Write(c.kind, keptId + c.past, bad)};
    uint64_t trips = service::PgRoundTrips(store);
    EXPECT_EQ(service::PgWriteCalls(store, &writes), 3);
    // The group, then each write alone.
    EXPECT_EQ(service::PgRoundTrips(store) - trips, 1 + writes.size());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(writes[i].rc, 0) << i << ": " << writes[i].error;
    EXPECT_EQ(writes[3].rc, -1);
    EXPECT_EQ(writes[3].error, c.reason);

    EXPECT_EQ(Partial(store, keptId), "one two three");
    EXPECT_EQ(Card(store, endedId), "a card");
    EXPECT_GT(writes[0].id, endedId);
    EXPECT_EQ(Partial(store, writes[0].id), "");
    // The locks of the call kept and the one opened, none of the open rolled back.
    EXPECT_TRUE(Locked(keptId));
    EXPECT_TRUE(Locked(writes[0].id));
    EXPECT_FALSE(Locked(endedId));
    EXPECT_EQ(AdvisoryLocks(), "2");
    for (int64_t id : {keptId, writes[0].id})
      ASSERT_EQ(service::PgUpdateCall(store, id, Record("0819", "", Outcome::kPartial, 0)), 0)
          << service::PgStoreError(store);
    EXPECT_EQ(AdvisoryLocks(), "0");
  }
}

// A call opened in a group holds its lock in the session of the store that
// keeps it: another service folds its pieces only once the session is gone,
// and one ended in a group lets its lock go.
TEST_F(PgStoreTest, GroupKeepsItsCallsFromOtherServices) {
  std::vector<CallRecord> calls = {Record("0811", "", Outcome::kOpen, 1000), Record("0812", "", Outcome::kOpen, 2000)};
  std::vector<CallWrite> writes;
  for (const CallRecord &call : calls) writes.push_back(Write(CallWriteKind::kOpen, -1, call));
  ASSERT_EQ(service::PgWriteCalls(store, &writes), 2) << service::PgStoreError(store);
  const int64_t ended = writes[0].id, cut = writes[1].id;
  writes.clear();
  for (const char *more : {"one ", "two "})
    for (size_t i = 0; i < calls.size(); ++i) {
      calls[i].data += more;
      writes.push_back(Write(CallWriteKind::kKeep, i ? cut : ended, calls[i]));
    }
  ASSERT_EQ(service::PgWriteCalls(store, &writes), 4) << service::PgStoreError(store);

  PgStore *other = Open();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(service::PgFoldPieces(other), 0) << service::PgStoreError(other);
  EXPECT_EQ(Pieces(ended), "2");
  EXPECT_EQ(Pieces(cut), "2");

  calls[0].outcome = Outcome::kComplete;
  calls[1].data += "three";
  writes = {Write(CallWriteKind::kUpdate, ended, calls[0]), Write(CallWriteKind::kKeep, cut, calls[1])};
  ASSERT_EQ(service::PgWriteCalls(store, &writes), 2) << service::PgStoreError(store);
  EXPECT_FALSE(Locked(ended));
  EXPECT_TRUE(Locked(cut));
  ASSERT_EQ(service::PgFoldPieces(other), 0) << service::PgStoreError(other);
  EXPECT_EQ(Pieces(cut), "3");

  service::PgCloseStore(store);
  store = nullptr;
  ASSERT_TRUE(Eventually([&] { return !Locked(cut); }));
  ASSERT_EQ(service::PgFoldPieces(other), 0) << service::PgStoreError(other);
  EXPECT_EQ(Pieces(cut), "0");
  EXPECT_EQ(Partial(other, cut), "one two three");
  EXPECT_EQ(Card(other, ended), "one two ");
  service::PgCloseStore(other);
}

// A registration writes its call three times, its open, its card kept and
// its end, and each write is one round trip, however long the card.
TEST_F(PgStoreTest, RegistrationTakesThreeRoundTrips) {
  std::string error;
  service::Store *opened = service::OpenStore(conninfo, &error);
  ASSERT_NE(opened, nullptr) << error;
  EXPECT_GT(service::StoreRoundTrips(opened), 0u);   // its connection's
  for (int blocks : {0, 1, 16, 1024}) {
    SCOPED_TRACE(blocks);
    uint64_t before = service::StoreRoundTrips(opened);
    CallRecord call = Record("0814711", "", Outcome::kOpen, 1000);
    int64_t id = service::OpenCall(opened, call);
    ASSERT_GT(id, 0) << service::StoreError(opened);
    call.data = Blocks(blocks, 'c');
    call.outcome = Outcome::kComplete;
    ASSERT_EQ(service::KeepCardSoFar(opened, id, call), 0) << service::StoreError(opened);
    ASSERT_EQ(service::UpdateCall(opened, id, call), 0) << service::StoreError(opened);
    EXPECT_LE(service::StoreRoundTrips(opened) - before, 3u);
    EXPECT_EQ(Card(store, id), call.data);
  }
  service::CloseStore(opened);
}

// Every answer of the store while the server restarts, stops or starts,
// with the password given in the connection string: none shows it.
class PgStoreOutageTest : public PgStoreTest {
 protected:
  void SetUp() override {
    PgStoreTest::SetUp();
    if (IsSkipped()) return;
    password = RolePassword();
    ASSERT_FALSE(password.empty());
    service::PgCloseStore(store);
    store = Open(" password=" + password);   // as an operator's configuration may give it
    ASSERT_NE(store, nullptr);
  }
  void TearDown() override {
    if (stopped) Control({"start"});
    PgStoreTest::TearDown();
  }
  // An operation of the store: whether it answered 0, with no password shown.
  bool Load() {
    std::vector<service::StoredCall> calls;
    bool ok = service::PgLoadCalls(store, &calls) == 0;
    EXPECT_EQ(std::string(service::PgStoreError(store)).find(password), std::string::npos)
        << service::PgStoreError(store);
    return ok;
  }
  // A call kept as far as its first block, then the server restarted under
  // it: answers its id.
  int64_t KeptThenRestarted(CallRecord *call) {
    *call = Record("0815", "", Outcome::kOpen, 2000);
    int64_t id = service::PgOpenCall(store, *call);
    EXPECT_GT(id, 0) << service::PgStoreError(store);
    Keep(store, id, call, "block one ", Outcome::kOpen);
    Control({"restart", "-m", "immediate"});
    return id;
  }

  std::string password;
  bool stopped = false;
};

TEST_F(PgStoreOutageTest, RestartedServerLosesNothingCommitted) {
  CallRecord saved = Record("0814711", "a card", Outcome::kComplete, 1000);
  ASSERT_EQ(service::PgSaveCall(store, saved), 0) << service::PgStoreError(store);
  CallRecord open;
  int64_t id = KeptThenRestarted(&open);
  // The operation that finds the connection lost answers -1 with why; the
  // next one connects again (pg_ctl has waited for the server to be ready).
  CallRecord more = open;
  more.data += "block two ";
  EXPECT_EQ(service::PgKeepCardSoFar(store, id, more), -1);
  EXPECT_NE(std::string(service::PgStoreError(store)), "");
  EXPECT_EQ(std::string(service::PgStoreError(store)).find(password), std::string::npos);
  ASSERT_TRUE(Load()) << service::PgStoreError(store);

  std::vector<service::StoredCall> calls;
  ASSERT_EQ(service::PgLoadCalls(store, &calls), 0) << service::PgStoreError(store);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Card(store, calls[0].id), "a card");
  EXPECT_EQ(Partial(store, id), "block one ");   // what was not committed is not there
  EXPECT_EQ(calls[1].bytes, 10);

  // The call goes on, on the new session, which holds its lock again.
  EXPECT_FALSE(Locked(id));
  Keep(store, id, &open, "block two ", Outcome::kOpen);
  EXPECT_TRUE(Locked(id));
  Keep(store, id, &open, "end", Outcome::kComplete);
  ASSERT_EQ(service::PgUpdateCall(store, id, open), 0) << service::PgStoreError(store);
  EXPECT_EQ(Card(store, id), "block one block two end");
  EXPECT_FALSE(Locked(id));   // taken again once, let go once
}

// A group whose connection is lost fails whole, and the next one connects
// again: its first write of a call takes the call's lock again.
TEST_F(PgStoreOutageTest, LostConnectionFailsTheWholeGroup) {
  CallRecord more;
  int64_t id = KeptThenRestarted(&more);
  more.data += "block two ";
  std::vector<CallWrite> writes = {Write(CallWriteKind::kOpen, -1, Record("0816", "", Outcome::kOpen, 3000)),
                                   Write(CallWriteKind::kKeep, id, more)};
  EXPECT_EQ(service::PgWriteCalls(store, &writes), -1);
  EXPECT_NE(std::string(service::PgStoreError(store)), "");
  for (const CallWrite &w : writes) {
    EXPECT_EQ(w.rc, -1);
    EXPECT_NE(w.error, "");
    EXPECT_EQ(w.error.find(password), std::string::npos) << w.error;
  }
  EXPECT_EQ(writes[0].id, -1);
  EXPECT_EQ(Calls(store).size(), 1u);
  EXPECT_EQ(Partial(store, id), "block one ");

  EXPECT_FALSE(Locked(id));   // with the session the restart ended
  ASSERT_EQ(service::PgWriteCalls(store, &writes), 2) << service::PgStoreError(store);
  EXPECT_TRUE(Locked(id));
  EXPECT_TRUE(Locked(writes[0].id));
  more.data += "end";
  more.outcome = Outcome::kComplete;
  writes = {Write(CallWriteKind::kKeep, id, more), Write(CallWriteKind::kUpdate, id, more)};
  ASSERT_EQ(service::PgWriteCalls(store, &writes), 2) << service::PgStoreError(store);
  EXPECT_FALSE(Locked(id));
  EXPECT_EQ(Card(store, id), "block one block two end");
}

TEST_F(PgStoreOutageTest, TriesToConnectAtMostOncePerInterval) {
  Control({"stop", "-m", "fast"});
  stopped = true;
  EXPECT_FALSE(Load());   // finds the connection lost

  // Tries come at 0, 100, 300, 700, 1500... ms at the soonest: in a span
  // that long, no more tries than that. Answers in between say when the
  // next one comes.
  auto begun = std::chrono::steady_clock::now();
  int tries = 0;
  std::string waiting;
  while (std::chrono::steady_clock::now() - begun < std::chrono::milliseconds(1600)) {
    EXPECT_FALSE(Load());
    std::string error = service::PgStoreError(store);
    if (error.find("; the next try in ") == std::string::npos)
      ++tries;
    else
      waiting = error;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
  int most = 1;
  for (int64_t at = 100, gap = 200; at <= spent; at += gap, gap = std::min<int64_t>(gap * 2, 5000)) ++most;
  EXPECT_GE(tries, 1);
  EXPECT_LE(tries, most) << "in " << spent << " ms";
  if (!waiting.empty()) {
    EXPECT_EQ(waiting.rfind("no connection to the database (", 0), 0u) << waiting;
  }

  Control({"start"});
  stopped = false;
  EXPECT_TRUE(Eventually([&] { return Load(); }));
}

TEST_F(PgStoreTest, NoPasswordInAnyReason) {
  const char *secret = "Sesame-0pen";
  const std::string cases[] = {
      {conninfo + " password=" + secret},                                              // a wrong password
      {"postgresql://korvel:" + std::string(secret) + "@/korvel?host=/nonexistent"},   // no server there
      {"host=/nonexistent password=" + std::string(secret) + " nonsense"},             // libpq would quote it
      {"postgresql://korvel:%zz" + std::string(secret) + "@/korvel"},
  };
  for (const std::string &c : cases) {
    SCOPED_TRACE(c);
    std::string error;
    EXPECT_EQ(service::PgOpenStore(c, &error), nullptr);
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find(secret), std::string::npos) << error;
    EXPECT_EQ(service::PgStoreName(c).find(secret), std::string::npos);
  }
  EXPECT_EQ(
      service::PgStoreName("postgresql://korvel:" + std::string(secret) + "@db.example/korvel?sslmode=verify-full"),
      "user=korvel dbname=korvel host=db.example sslmode=verify-full");
}

// The test's database as a URI: the same server, role and database.
std::string AsUri(const std::string &conninfo) {
  std::string host, port;
  PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), nullptr);
  for (PQconninfoOption *o = options; o && o->keyword; ++o) {
    if (o->val && std::string(o->keyword) == "host") host = o->val;
    if (o->val && std::string(o->keyword) == "port") port = o->val;
  }
  PQconninfoFree(options);
  return "postgresql://korvel@/korvel?host=" + host + "&port=" + port;
}

// Forgotten calls are gone from every table, pieces and partial data
// included; the others stay. A call whose start is not known is not before
// any time.
TEST_F(PgStoreTest, ForgottenCallsAreGoneFromEveryTable) {
  std::vector<int64_t> ids;
  for (int day = 0; day < 3; ++day) {
    CallRecord call = Record("0814711", "", Outcome::kOpen, 0);
    call.startedAt = day ? 1798243200000 + day * 86400000LL : 0;
    ids.push_back(service::PgOpenCall(store, call));
    call.data = "kept in pieces " + std::to_string(day);
    call.outcome = Outcome::kComplete;
    ASSERT_EQ(service::PgKeepCardSoFar(store, ids.back(), call), 0) << service::PgStoreError(store);
    call.data += " and more";
    ASSERT_EQ(service::PgKeepCardSoFar(store, ids.back(), call), 0) << service::PgStoreError(store);
  }
  ASSERT_NE(Pieces(ids[1]), "0");
  std::vector<int64_t> forgotten;
  EXPECT_EQ(service::PgForget(store, &ids, 1798243200000 + 2 * 86400000LL, &forgotten), 0);
  EXPECT_EQ(forgotten, ids);   // by their ids: every one
  EXPECT_EQ(Value("SELECT count(*) FROM calls"), "0");
  EXPECT_EQ(Value("SELECT (SELECT count(*) FROM cards) + (SELECT count(*) FROM partials) + "
                  "(SELECT count(*) FROM pieces)"),
            "0");

  ids.clear();
  for (int day = 0; day < 3; ++day) {
    CallRecord call = Record("0814711", "card", Outcome::kComplete, 0);
    call.startedAt = day ? 1798243200000 + day * 86400000LL : 0;
    ASSERT_EQ(service::PgSaveCall(store, call), 0);
  }
  EXPECT_EQ(service::PgForget(store, nullptr, 1798243200000 + 2 * 86400000LL, &forgotten), 0);
  ASSERT_EQ(forgotten.size(), 1u);   // the one of the first day; not the one without a start
  EXPECT_EQ(Value("SELECT count(*) FROM calls"), "2");
  EXPECT_EQ(Value("SELECT count(*) FROM calls WHERE id = " + std::to_string(forgotten[0])), "0");
}

TEST_F(PgStoreTest, StoreHChoosesTheServerByTheName) {
  for (const std::string &name : {conninfo, AsUri(conninfo)}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(service::StoreOnServer(name));
    std::string error;
    service::Store *opened = service::OpenStore(name, &error);
    ASSERT_NE(opened, nullptr) << error;
    EXPECT_EQ(service::FoldPieces(opened), 0) << service::StoreError(opened);
    CallRecord call = Record("0814711", "", Outcome::kOpen, 1000);
    int64_t id = service::OpenCall(opened, call);
    ASSERT_GT(id, 0) << service::StoreError(opened);
    call.data = "a card from " + name;
    call.outcome = Outcome::kComplete;
    ASSERT_EQ(service::KeepCardSoFar(opened, id, call), 0) << service::StoreError(opened);
    ASSERT_EQ(service::UpdateCall(opened, id, call), 0) << service::StoreError(opened);
    EXPECT_EQ(Card(store, id), call.data);   // the same database as the Pg store's own
    std::string card;
    EXPECT_EQ(service::LoadCard(opened, id, &card), 0);
    EXPECT_EQ(card, call.data);
    EXPECT_EQ(service::LoadPartial(opened, id, &card), 1);
    EXPECT_EQ(service::UpdateCall(opened, id + 1000, call), -1);
    EXPECT_STREQ(service::StoreError(opened), "no such call");
    EXPECT_EQ(service::BackupStore(opened, TempPath("pg-backup")), -1);
    EXPECT_STREQ(service::StoreError(opened), "a store on a PostgreSQL server is copied with pg_dump");
    EXPECT_FALSE(std::filesystem::exists(TempPath("pg-backup")));
    service::CloseStore(opened);

    service::Store *reader = service::OpenStoreToRead(name, &error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<service::StoredCall> calls;
    EXPECT_EQ(service::LoadCalls(reader, &calls), 0) << service::StoreError(reader);
    EXPECT_EQ(calls.back().id, id);
    service::CloseStore(reader);
  }
}

TEST_F(PgStoreTest, OpenedToReadMakesNothing) {
  service::PgCloseStore(store);
  store = nullptr;
  Exec(kDropStore);
  std::string error;
  EXPECT_EQ(service::OpenStoreToRead(conninfo, &error), nullptr);
  EXPECT_EQ(error, "no store of the service in this database (no table korvel_schema)");
  EXPECT_EQ(Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
  store = Open();
  ASSERT_NE(store, nullptr);
  Exec("UPDATE korvel_schema SET version = " + kNewer);
  EXPECT_EQ(service::OpenStoreToRead(conninfo, &error), nullptr);
  EXPECT_EQ(error, kNewerRefused);
}

// korvel-service on the server: its log names the store without the
// password the connection string holds, and cards and backup take the
// same --db.
TEST_F(PgStoreTest, ServiceAndToolsTakeTheServer) {
  const std::string password = RolePassword();
  ASSERT_NE(password, "");
  const std::string withPassword = conninfo + " password=" + password;
  std::filesystem::path dir = TempPath("pg-tools");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string out, err;
  // On a command line every user of the machine could read the password.
  for (std::vector<std::string> args :
       {std::vector<std::string>{KORVEL_SERVICE, "--db", withPassword, "--check"},
        {KORVEL_SERVICE, "cards", "--db", withPassword, "--json"},
        {KORVEL_SERVICE, "backup", "--db", withPassword, (dir / "copy").string()},
        {KORVEL_LINE, "--link", "COM1=" + (dir / "modem").string(), "--db", withPassword}}) {
    EXPECT_EQ(RunTool(args, dir, &out, &err), 2) << args[1];
    EXPECT_NE(err.find("--db: a password on the command line"), std::string::npos) << err;
    EXPECT_EQ((out + err).find(password), std::string::npos) << err;
  }
  // The config file may hold it, and the log never shows it.
  WriteFileText((dir / "service.conf").string(), "db = " + withPassword + "\n");
  pid_t service = StartTool({KORVEL_SERVICE, "--listen", "127.0.0.1:0", "--config", (dir / "service.conf").string(),
                             "--ready-file", (dir / "ready").string()},
                            dir / "service.out", dir / "service.err");
  EXPECT_TRUE(Eventually([&] { return !ReadFileText((dir / "ready").string()).empty(); }));
  kill(service, SIGTERM);
  EXPECT_EQ(WaitTool(service), 0);
  std::string log = ReadFileText((dir / "service.err").string());
  EXPECT_NE(log.find("store " + service::PgStoreName(conninfo)), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos) << log;

  ASSERT_EQ(service::PgSaveCall(store, Record("0814711", "the card", Outcome::kComplete, 1000)), 0);
  ASSERT_EQ(service::PgSaveCall(store, Record("0815", "half", Outcome::kPartial, 2000)), 0);
  int64_t last = Calls(store).back().id;
  // The tools find the password in PGPASSFILE.
  ASSERT_EQ(RunTool({KORVEL_SERVICE, "cards", "--db", conninfo, "--json"}, dir, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("{\"store\": \"" + service::PgStoreName(conninfo) + "\", \"calls\": [", 0), 0u) << out;
  EXPECT_NE(out.find("\"card_base64\": \"dGhlIGNhcmQ=\""), std::string::npos) << out;
  EXPECT_EQ(out.find(password), std::string::npos);
  ASSERT_EQ(RunTool({KORVEL_SERVICE, "cards", "--db", conninfo, "--csv"}, dir, &out, &err), 0) << err;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  ASSERT_EQ(RunTool({KORVEL_SERVICE, "cards", "--db", conninfo, std::to_string(last)}, dir, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("call " + std::to_string(last) + ": partial, customer 0815,", 0), 0u) << out;
  EXPECT_EQ(RunTool({KORVEL_SERVICE, "cards", "--db", conninfo, std::to_string(last + 1)}, dir, &out, &err), 1);
  EXPECT_EQ(err,
            "korvel-service: no call " + std::to_string(last + 1) + " in " + service::PgStoreName(conninfo) + "\n");

  EXPECT_EQ(RunTool({KORVEL_SERVICE, "backup", "--db", conninfo, (dir / "copy").string()}, dir, &out, &err), 2);
  EXPECT_NE(err.find("pg_dump"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "copy"));
}

// --check connects and reads the tables' version, making none; the tools
// take the store, password and all, from a config file.
TEST_F(PgStoreTest, CheckConnectsAndMakesNothingAndTheToolsTakeTheConfigsStore) {
  std::filesystem::path dir = TempPath("pg-check");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string out, err;
  const std::string name = service::PgStoreName(conninfo);
  ASSERT_EQ(RunTool({KORVEL_SERVICE, "--db", conninfo, "--check"}, dir, &out, &err), 0) << err;
  EXPECT_NE(out.find("korvel-service: the store " + name + ": tables of version " +
                     std::to_string(service::kSchemaVersion) + "\n"),
            std::string::npos)
      << out;
  Exec(kDropStore);
  ASSERT_EQ(RunTool({KORVEL_SERVICE, "--db", conninfo, "--check"}, dir, &out, &err), 0) << err;
  EXPECT_NE(out.find("korvel-service: the store " + name + ": no tables yet: a start makes them"), std::string::npos)
      << out;
  EXPECT_EQ(Value("SELECT count(*) FROM pg_tables WHERE tablename IN ('calls', 'korvel_schema')"), "0");
  EXPECT_EQ(RunTool({KORVEL_SERVICE, "--db", "host=127.0.0.1 port=1 dbname=korvel", "--check"}, dir, &out, &err), 1);
  EXPECT_NE(err.find("korvel-service: the store "), std::string::npos) << err;
  EXPECT_NE(err.find("Connection refused"), std::string::npos) << err;

  service::PgCloseStore(store);
  store = Open();
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(service::PgSaveCall(store, Record("0814711", "the card", Outcome::kComplete, 1000)), 0);
  const std::string password = RolePassword();
  ASSERT_NE(password, "");
  WriteFileText((dir / "service.conf").string(), "db = " + conninfo + " password=" + password + "\n");
  ASSERT_EQ(RunTool({KORVEL_SERVICE, "cards", "--config", (dir / "service.conf").string(), "--list"}, dir, &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("customer 0814711,"), std::string::npos) << out;
  EXPECT_EQ((out + err).find(password), std::string::npos) << out << err;
}

// A store of version 2 reads as it is, and a service's opening brings it up
// to version 3: the start times' index and the view of the calls as text,
// every call kept.
TEST_F(PgStoreTest, AStoreOfVersion2IsBroughtUpWithTheIndexAndTheView) {
  ASSERT_EQ(service::PgSaveCall(store, Record("0814711", "the card", Outcome::kComplete, 1000)), 0);
  service::PgCloseStore(store);
  store = nullptr;
  Exec(
      "DROP VIEW calls_text; DROP FUNCTION korvel_windows1252(bytea); DROP INDEX calls_started_at;"
      " UPDATE korvel_schema SET version = 2");
  std::string error;
  service::Store *read = service::OpenStoreToRead(conninfo, &error);
  ASSERT_NE(read, nullptr) << error;
  std::vector<service::StoredCall> calls;
  EXPECT_EQ(service::LoadCalls(read, &calls), 0);
  EXPECT_EQ(calls.size(), 1u);
  service::CloseStore(read);
  EXPECT_EQ(Value("SELECT version FROM korvel_schema"), "2");

  store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Value("SELECT version FROM korvel_schema"), "3");
  EXPECT_EQ(Value("SELECT indexdef FROM pg_indexes WHERE indexname = 'calls_started_at'"),
            "CREATE INDEX calls_started_at ON public.calls USING btree (started_at)");
  EXPECT_EQ(Value("SELECT card FROM calls_text"), "the card");
  // A look at the calls since a time is the index's: no scan of the table.
  Exec("SET enable_seqscan = off");
  EXPECT_NE(Value("EXPLAIN SELECT id FROM calls WHERE started_at >= 1798243200000").find("calls_started_at"),
            std::string::npos);
}

// The view shows customer, version and card as Windows-1252 text, the five
// bytes it leaves unassigned as the C1 controls of the same value and NUL
// as U+FFFD, so that no card makes it fail; a partial call has no card,
// and one still kept in pieces reads joined.
TEST_F(PgStoreTest, TheViewShowsTheCallsAsWindows1252Text) {
  const std::string every = "\x00\x80\x81\x8D\x8F\x90\x9D\x9F\xE9 caf\xE9\r\n"s;
  CallRecord complete = Record("081Ren\xE9\x81", every, Outcome::kComplete, 1000);
  complete.version = "1.6\x99";
  complete.startedAt = 1798243200000;   // 2026-12-26 00:00:00 UTC
  ASSERT_EQ(service::PgSaveCall(store, complete), 0);
  CallRecord partial = Record("0814712", "half", Outcome::kPartial, 2000);
  partial.startedAt = partial.endedAt = 0;   // as an older release stored it
  ASSERT_EQ(service::PgSaveCall(store, partial), 0);
  CallRecord kept = Record("0814713", "", Outcome::kOpen, 3000);
  int64_t id = service::PgOpenCall(store, kept);
  ASSERT_GT(id, 0) << service::PgStoreError(store);
  Keep(store, id, &kept, "kept ", Outcome::kComplete);
  Keep(store, id, &kept, "\x80 so far", Outcome::kComplete);

  Exec("SET client_encoding = UTF8; SET TIME ZONE 'UTC'");
  const std::string card = "\uFFFD\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\u00E9 caf\u00E9\r\n";
  EXPECT_EQ(Value("SELECT card FROM calls_text ORDER BY id LIMIT 1"), card);
  EXPECT_EQ(Value("SELECT customer FROM calls_text ORDER BY id LIMIT 1"), "081Ren\u00E9\u0081");
  EXPECT_EQ(Value("SELECT version FROM calls_text ORDER BY id LIMIT 1"), "1.6\u2122");
  EXPECT_EQ(Value("SELECT started_at FROM calls_text ORDER BY id LIMIT 1"), "2026-12-26 00:00:00+00");
  EXPECT_EQ(Value("SELECT customer FROM calls_text WHERE started_at IS NULL AND ended_at IS NULL"), "0814712");
  EXPECT_EQ(Value("SELECT coalesce(card, 'none') FROM calls_text WHERE customer = '0814712'"), "none");
  EXPECT_EQ(Value("SELECT card FROM calls_text WHERE customer = '0814713'"), "kept \u20AC so far");
  // Every byte there is, alone: none fails.
  EXPECT_EQ(Value("SELECT count(korvel_windows1252(set_byte('\\x00'::bytea, 0, b))) FROM generate_series(0, 255) b"),
            "256");
}

}   // namespace
