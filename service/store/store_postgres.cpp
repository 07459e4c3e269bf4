// The service's store in PostgreSQL, through libpq. The tables are the
// SQLite store's (calls, cards, partials, pieces) in PostgreSQL's types: ids
// from an identity column, so services on several hosts can write at once;
// a customer code, a version and the data as bytea, since the caller may put
// any byte there; times as BIGINT ms. Every statement is a constant,
// prepared once per connection, with its parameters and answers in binary.
//
// A call being kept holds a session-level advisory lock keyed by its id in
// the session of the service keeping it; the server drops it when that
// session ends, whether the service closed, died or lost the network, so a
// service folds only the pieces of calls whose lock it can take. Every
// writer of a call locks its row of calls first, so a fold that meets a
// service still writing after all (one that came back on a new session)
// waits for it rather than tearing its pieces.
#include "service/store/store_postgres.h"

#include <endian.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/monotonic.h"
#include "service/store/store.h"

namespace service {

namespace {

constexpr uint64_t kFirstBackoff = 100, kLastBackoff = 5000;   // ms between tries to connect

}   // namespace

struct PgStore {
  std::string conninfo;               // may hold a password: never shown
  std::vector<std::string> secrets;   // passwords that no reason may show
  PGconn *conn = nullptr;             // nullptr once the connection is lost
  bool broken = false;                // a statement found the connection lost
  std::string error;
  std::string lost;         // why the last connection or try failed
  std::set<int64_t> held;   // the calls whose lock this session holds
  uint64_t nextTry = 0;     // NowMs before which no try is made
  uint64_t backoff = kFirstBackoff;
  bool toRead = false;   // opened only to read: the tables are never made or changed
};

namespace {

// The call's columns as the statements below take them, $1 to $14.
const std::string kCallColumns =
    "customer, protocol, blocksize, version, bytes, blocks, naks, started, ended, outcome, hung_up,"
    " address, started_at, ended_at";
const std::string kCallValues =
    "$1::bytea, $2::int4, $3::int4, $4::bytea, $5::int8, $6::int4, $7::int4, $8::int8, $9::int8,"
    " $10::text, $11::bool, $12::text, $13::int8, $14::int8";
const std::string kInsertCall = "INSERT INTO calls (" + kCallColumns + ") VALUES (" + kCallValues + ") RETURNING id";
// The pieces of call $1 in order, joined (empty when it has none).
const std::string kPieces =
    "COALESCE((SELECT string_agg(data, ''::bytea ORDER BY \"offset\") FROM pieces WHERE call = $1::int8), ''::bytea)";
// The data of a call's row in table (its column text or data) with its
// pieces after it, read in one statement and so in one snapshot.
std::string Joined(const std::string &table, const std::string &column) {
  return "SELECT " + column + " || " + kPieces + " FROM " + table + " WHERE call = $1::int8";
}
std::string Fold(const std::string &table, const std::string &column) {
  return "UPDATE " + table + " SET " + column + " = " + column + " || " + kPieces + " WHERE call = $1::int8";
}

enum Sql {
  kSaveComplete,
  kSavePartial,
  kOpenCall,
  kRewriteCall,
  kLockCall,
  kKeepCall,
  kDropCard,
  kDropPartial,
  kDropPieces,
  kInsertCard,
  kInsertPartial,
  kTryLock,
  kUnlock,
  kCallsWithPieces,
  kTryFoldLock,
  kFoldCard,
  kFoldPartial,
  kLoadCalls,
  kLoadCard,
  kLoadPartial,
  kStatements
};

const std::string kSql[kStatements] = {
    "WITH c AS (" + kInsertCall + ") INSERT INTO cards (call, text) SELECT id, $15::bytea FROM c",
    "WITH c AS (" + kInsertCall + ") INSERT INTO partials (call, data) SELECT id, $15::bytea FROM c",
    // The call's lock is taken with its row: no other service may fold it.
    "WITH c AS (" + kInsertCall +
        "), d AS (INSERT INTO partials (call, data) SELECT id, $15::bytea FROM c)"
        " SELECT id, pg_advisory_lock(id) FROM c",
    "UPDATE calls SET (" + kCallColumns + ") = (" + kCallValues + ") WHERE id = $15::int8",
    "SELECT bytes, outcome = 'complete' FROM calls WHERE id = $1::int8 FOR UPDATE",
    // The call's row as it now stands ($15 its id), its data moved to the
    // table of its outcome if it is in the other one, and what it gained
    // ($17, from offset $16) as a piece unless that is nothing.
    "WITH to_cards AS (DELETE FROM partials WHERE call = $15::int8 AND $10::text = 'complete' RETURNING call, data),"
    " to_partials AS (DELETE FROM cards WHERE call = $15::int8 AND $10::text <> 'complete' RETURNING call, text),"
    " c AS (INSERT INTO cards (call, text) SELECT call, data FROM to_cards),"
    " p AS (INSERT INTO partials (call, data) SELECT call, text FROM to_partials),"
    " piece AS (INSERT INTO pieces (call, \"offset\", data) SELECT $15::int8, $16::int8, $17::bytea"
    "   WHERE octet_length($17::bytea) > 0)"
    " UPDATE calls SET (" +
        kCallColumns + ") = (" + kCallValues + ") WHERE id = $15::int8",
    "DELETE FROM cards WHERE call = $1::int8",
    "DELETE FROM partials WHERE call = $1::int8",
    "DELETE FROM pieces WHERE call = $1::int8",
    "INSERT INTO cards (call, text) VALUES ($1::int8, $2::bytea)",
    "INSERT INTO partials (call, data) VALUES ($1::int8, $2::bytea)",
    "SELECT pg_try_advisory_lock($1::int8)",
    "SELECT pg_advisory_unlock($1::int8)",
    "SELECT DISTINCT call FROM pieces ORDER BY call",
    "SELECT pg_try_advisory_xact_lock($1::int8)",
    Fold("cards", "text"),
    Fold("partials", "data"),
    "SELECT id, " + kCallColumns + " FROM calls ORDER BY id",
    Joined("cards", "text"),
    Joined("partials", "data"),
};

// The tables of version 2 from an empty database, in one step. A later
// version adds its step, which brings the one before it up.
const struct {
  int to;
  const char *sql;
} kMigrations[] = {
    {2,
     "CREATE TABLE korvel_schema (version INTEGER NOT NULL);"
     "CREATE TABLE calls ("
     "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
     "  customer BYTEA NOT NULL, protocol INTEGER NOT NULL, blocksize INTEGER NOT NULL,"
     "  version BYTEA NOT NULL, bytes BIGINT NOT NULL, blocks INTEGER NOT NULL,"
     "  naks INTEGER NOT NULL, started BIGINT NOT NULL, ended BIGINT NOT NULL,"
     "  outcome TEXT NOT NULL CHECK (outcome IN ('complete', 'partial')),"
     "  hung_up BOOLEAN NOT NULL, address TEXT NOT NULL DEFAULT '',"
     "  started_at BIGINT NOT NULL DEFAULT 0, ended_at BIGINT NOT NULL DEFAULT 0);"
     "CREATE TABLE cards (call BIGINT PRIMARY KEY REFERENCES calls (id), text BYTEA NOT NULL);"
     "CREATE TABLE partials (call BIGINT PRIMARY KEY REFERENCES calls (id), data BYTEA NOT NULL);"
     "CREATE TABLE pieces (call BIGINT NOT NULL REFERENCES calls (id), \"offset\" BIGINT NOT NULL,"
     "  data BYTEA NOT NULL, PRIMARY KEY (call, \"offset\"));"
     "INSERT INTO korvel_schema (version) VALUES (2);"},
};

// The server's notices (a shutdown coming, say) are no answer of the store:
// libpq would print them on the service's stderr, beside its log.
void IgnoreNotice(void *, const char *) {}

// libpq's text on one line, with no password of the store in it.
std::string Reason(const PgStore *store, std::string text) {
  for (size_t at; (at = text.find_first_of("\n\t")) != std::string::npos;) {
    size_t end = text.find_first_not_of(" \n\t", at);
    text.replace(at, end == std::string::npos ? std::string::npos : end - at, end == std::string::npos ? "" : " ");
  }
  for (const std::string &secret : store->secrets)
    for (size_t at = 0; !secret.empty() && (at = text.find(secret, at)) != std::string::npos; at += 3)
      text.replace(at, secret.size(), "***");
  return text.empty() ? "the database gave no reason" : text;
}

int Fail(PgStore *store, const char *text) {
  store->error = Reason(store, text);
  return -1;
}

// An answer that clears itself.
struct Result {
  PGresult *res = nullptr;
  ~Result() { PQclear(res); }
};

// Takes an answer: 0 when the statement ran, else -1 with its reason. An
// error of libpq's own (no SQLSTATE) or of the connection's classes means
// the connection is gone, though libpq may tell so only at the next use.
int Take(PgStore *store, PGresult *res, Result *out) {
  PQclear(out->res);
  out->res = res;
  ExecStatusType status = PQresultStatus(res);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return 0;
  const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (!state || std::string(state).rfind("08", 0) == 0 || std::string(state).rfind("57P", 0) == 0) store->broken = true;
  const char *message = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return Fail(store, message ? message : res ? PQresultErrorMessage(res) : PQerrorMessage(store->conn));
}

// The parameters of a statement, every one in binary. Not copied: values
// point into owned, whose elements a move leaves where they are.
struct Params {
  Params() = default;
  Params(Params &&) = default;
  Params(const Params &) = delete;

  std::vector<const char *> values;
  std::vector<int> lengths;
  std::deque<std::string> owned;   // the values made here; a deque keeps each where it is

  Params &Bytes(const char *data, size_t n) {
    values.push_back(data);
    lengths.push_back(static_cast<int>(n));
    return *this;
  }
  Params &Bytes(const std::string &s) { return Bytes(s.data(), s.size()); }
  Params &Own(std::string bytes) {
    owned.push_back(std::move(bytes));
    return Bytes(owned.back());
  }
  Params &Text(const char *text) { return Own(text); }
  Params &Int32(int32_t v) {
    uint32_t be = htobe32(static_cast<uint32_t>(v));
    return Own(std::string(reinterpret_cast<const char *>(&be), sizeof be));
  }
  Params &Int64(int64_t v) {
    uint64_t be = htobe64(static_cast<uint64_t>(v));
    return Own(std::string(reinterpret_cast<const char *>(&be), sizeof be));
  }
  Params &Bool(bool v) { return Own(std::string(1, v ? 1 : 0)); }
};

// Runs a prepared statement.
int Run(PgStore *store, Sql sql, const Params &params, Result *out) {
  std::vector<int> binary(params.values.size(), 1);
  std::string name = "korvel_" + std::to_string(sql);
  return Take(store,
              PQexecPrepared(store->conn, name.c_str(), static_cast<int>(params.values.size()), params.values.data(),
                             params.lengths.data(), binary.data(), 1),
              out);
}

int Run(PgStore *store, Sql sql, const Params &params) {
  Result ignored;
  return Run(store, sql, params, &ignored);
}

// Runs constant text, answered in binary.
int Query(PgStore *store, const char *sql, Result *out) {
  return Take(store, PQexecParams(store->conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1), out);
}

int Query(PgStore *store, const char *sql) {
  Result ignored;
  return Query(store, sql, &ignored);
}

// Runs constant text of several statements.
int Script(PgStore *store, const char *sql) {
  Result ignored;
  return Take(store, PQexec(store->conn, sql), &ignored);
}

// Reads an integer or boolean column of a binary answer.
int64_t Int(const PGresult *res, int row, int column) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(PQgetvalue(res, row, column));
  uint64_t v = 0;
  int n = PQgetlength(res, row, column);
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  if (n > 0 && n < 8 && (p[0] & 0x80)) v |= ~uint64_t(0) << (8 * n);   // sign-extended
  return static_cast<int64_t>(v);
}

std::string Bytes(const PGresult *res, int row, int column) {
  return std::string(PQgetvalue(res, row, column), static_cast<size_t>(PQgetlength(res, row, column)));
}

// The call's row as the statements take it, $1 to $14; an open call is
// stored as partial.
Params CallParams(const CallRecord &call) {
  Params p;
  p.Bytes(call.customer)
      .Int32(call.protocol)
      .Int32(call.blocksize)
      .Bytes(call.version)
      .Int64(static_cast<int64_t>(call.data.size()))
      .Int32(call.blocks)
      .Int32(call.naks)
      .Int64(static_cast<int64_t>(call.started))
      .Int64(static_cast<int64_t>(call.ended))
      .Text(call.outcome == Outcome::kComplete ? "complete" : "partial")
      .Bool(call.hungUp)
      .Bytes(call.address)
      .Int64(call.startedAt)
      .Int64(call.endedAt);
  return p;
}

Params Id(int64_t id) { return std::move(Params().Int64(id)); }

// Runs the statements of fn in one transaction, rolled back when one fails.
// A COMMIT that answers anything but COMMIT did not commit.
template <typename Fn>
int Transaction(PgStore *store, Fn fn) {
  if (Query(store, "BEGIN")) return -1;
  if (fn()) {
    std::string reason = store->error;
    Query(store, "ROLLBACK");
    store->error = reason;
    return -1;
  }
  Result commit;
  if (Query(store, "COMMIT", &commit)) return -1;
  if (std::string(PQcmdStatus(commit.res)) != "COMMIT") {
    store->error = "the transaction was rolled back";
    return -1;
  }
  return 0;
}

// The version of the database's tables into *have, 0 when it has none. A
// version newer than this program's is refused, both named.
int StoredVersion(PgStore *store, int *have) {
  Result exists, version;
  if (Query(store, "SELECT to_regclass('korvel_schema') IS NOT NULL", &exists)) return -1;
  *have = 0;
  if (Int(exists.res, 0, 0)) {
    if (Query(store, "SELECT version FROM korvel_schema", &version)) return -1;
    if (PQntuples(version.res) != 1) {
      store->error =
          "not a store of the service: korvel_schema has " + std::to_string(PQntuples(version.res)) + " rows, not one";
      return -1;
    }
    *have = static_cast<int>(Int(version.res, 0, 0));
  }
  if (*have <= kSchemaVersion) return 0;
  store->error = "the store is of version " + std::to_string(*have) + ", newer than this program knows (" +
                 std::to_string(kSchemaVersion) + ")";
  return -1;
}

// For a store opened to read: the tables must be there as this program
// knows them, since they are not made.
int CheckVersion(PgStore *store) {
  int have;
  if (StoredVersion(store, &have)) return -1;
  if (have == kSchemaVersion) return 0;
  store->error = have ? "the store is of version " + std::to_string(have) + ", older than this program reads (" +
                            std::to_string(kSchemaVersion) + "): a service brings it up when it opens it"
                      : std::string("no store of the service in this database (no table korvel_schema)");
  return -1;
}

// Brings the database up to kSchemaVersion, one service at a time: the others
// wait on a transaction lock of the store's own (the key pair "KORV", 0,
// apart from the calls' single keys).
int Migrate(PgStore *store) {
  return Transaction(store, [&]() -> int {
    int have;
    if (Query(store, "SELECT pg_advisory_xact_lock(1263489622, 0)") || StoredVersion(store, &have)) return -1;
    for (const auto &step : kMigrations) {
      if (step.to <= have) continue;
      if (Script(store, step.sql)) {
        store->error = "the store could not be brought to version " + std::to_string(step.to) + ": " + store->error;
        return -1;
      }
    }
    return 0;
  });
}

int Prepare(PgStore *store) {
  for (int i = 0; i < kStatements; ++i) {
    std::string name = "korvel_" + std::to_string(i);
    Result ignored;
    if (Take(store, PQprepare(store->conn, name.c_str(), kSql[i].c_str(), 0, nullptr), &ignored)) return -1;
  }
  return 0;
}

// A connection with the tables as this program knows them and its
// statements prepared. Settings of the connection string come after the
// defaults here, so it may change each: a server out of reach must not hold
// the service's loop for long.
int Connect(PgStore *store) {
  if (store->conn) return 0;
  if (NowMs() < store->nextTry) {
    store->error = "no connection to the database (" + store->lost + "); the next try in " +
                   std::to_string(store->nextTry - NowMs()) + " ms";
    return -1;
  }
  const char *keys[] = {"connect_timeout", "tcp_user_timeout", "fallback_application_name", "dbname", nullptr};
  const char *values[] = {"5", "10000", "korvel-service", store->conninfo.c_str(), nullptr};
  store->conn = PQconnectdbParams(keys, values, 1);
  store->broken = false;
  if (store->conn) PQsetNoticeProcessor(store->conn, IgnoreNotice, nullptr);
  int rc = !store->conn                             ? (store->error = "out of memory", -1)
           : PQstatus(store->conn) != CONNECTION_OK ? Fail(store, PQerrorMessage(store->conn))
           : (store->toRead ? CheckVersion(store) : Migrate(store)) || Prepare(store) ? -1
                                                                                      : 0;
  store->held.clear();
  if (rc == 0) {
    store->backoff = kFirstBackoff;
    return 0;
  }
  PQfinish(store->conn);
  store->conn = nullptr;
  store->lost = store->error;
  store->nextTry = NowMs() + store->backoff;
  store->backoff = std::min(store->backoff * 2, kLastBackoff);
  return -1;
}

// Runs one operation of the store: on a connection, made again if it was
// lost; an operation that finds it lost answers -1, and the next one tries
// again at once.
template <typename Fn>
int Operate(PgStore *store, Fn fn) {
  if (Connect(store)) return -1;
  if (fn() == 0) return 0;
  if (store->broken || PQstatus(store->conn) == CONNECTION_BAD) {
    PQfinish(store->conn);
    store->conn = nullptr;
    store->held.clear();
    store->lost = store->error;
    store->nextTry = 0;
  }
  return -1;
}

// Takes the call's lock for this session, unless it holds it: after the
// connection was lost, the first write of a call takes it again. It never
// waits: a fold that holds it is waited for on the call's row.
int HoldCall(PgStore *store, int64_t id) {
  if (store->held.count(id)) return 0;
  Result got;
  if (Run(store, kTryLock, Id(id), &got)) return -1;
  if (Int(got.res, 0, 0)) store->held.insert(id);
  return 0;
}

// The data of the call in the table of cards or partials, joined with its
// pieces. Answers 0, 1 when there is none of that kind, or -1.
int LoadData(PgStore *store, Sql sql, int64_t id, std::string *out) {
  int rc = 1;
  int ran = Operate(store, [&]() -> int {
    Result res;
    if (Run(store, sql, Id(id), &res)) return -1;
    if (PQntuples(res.res) == 1) {
      *out = Bytes(res.res, 0, 0);
      rc = 0;
    }
    return 0;
  });
  return ran ? -1 : rc;
}

// The stored size of the call and whether it is stored complete, with its
// row locked until the transaction ends.
int LockCall(PgStore *store, int64_t id, int64_t *bytes, bool *complete) {
  Result res;
  if (Run(store, kLockCall, Id(id), &res)) return -1;
  if (PQntuples(res.res) != 1) {
    store->error = "no such call";
    return -1;
  }
  *bytes = Int(res.res, 0, 0);
  *complete = Int(res.res, 0, 1) != 0;
  return 0;
}

// Folds the pieces of one call, unless a live session holds its lock.
int FoldCall(PgStore *store, int64_t id) {
  return Transaction(store, [&]() -> int {
    Result unheld;
    if (Run(store, kTryFoldLock, Id(id), &unheld)) return -1;
    if (!Int(unheld.res, 0, 0)) return 0;
    int64_t bytes;
    bool complete;
    Result folded;
    if (LockCall(store, id, &bytes, &complete) || Run(store, complete ? kFoldCard : kFoldPartial, Id(id), &folded))
      return -1;
    if (std::string(PQcmdTuples(folded.res)) != "1") {
      store->error = "call " + std::to_string(id) + " has pieces but no data before them";
      return -1;
    }
    return Run(store, kDropPieces, Id(id));
  });
}

}   // namespace

namespace {

PgStore *Open(const std::string &conninfo, bool toRead, std::string *error) {
  char *parseError = nullptr;
  PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (!options) {
    // libpq's reason may quote the string, password and all.
    PQfreemem(parseError);
    *error = "not a connection string libpq takes";
    return nullptr;
  }
  PgStore *store = new PgStore;
  store->conninfo = conninfo;
  store->toRead = toRead;
  for (PQconninfoOption *o = options; o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && o->val[0]) store->secrets.push_back(o->val);
  PQconninfoFree(options);
  const char *env = std::getenv("PGPASSWORD");
  if (env && env[0]) store->secrets.push_back(env);
  if (Connect(store)) {
    *error = store->error;
    PgCloseStore(store);
    return nullptr;
  }
  return store;
}

}   // namespace

PgStore *PgOpenStore(const std::string &conninfo, std::string *error) { return Open(conninfo, false, error); }

PgStore *PgOpenStoreToRead(const std::string &conninfo, std::string *error) { return Open(conninfo, true, error); }

void PgCloseStore(PgStore *store) {
  if (!store) return;
  PQfinish(store->conn);
  delete store;
}

int PgFoldPieces(PgStore *store) {
  return Operate(store, [&]() -> int {
    Result calls;
    if (Run(store, kCallsWithPieces, Params(), &calls)) return -1;
    for (int i = 0; i < PQntuples(calls.res); ++i) {
      int64_t id = Int(calls.res, i, 0);
      if (!store->held.count(id) && FoldCall(store, id)) return -1;
    }
    return 0;
  });
}

int PgSaveCall(PgStore *store, const CallRecord &call) {
  if (call.outcome == Outcome::kOpen) {
    store->error = "the call has not ended";
    return -1;
  }
  return Operate(store, [&]() -> int {
    Params p = CallParams(call);
    p.Bytes(call.data);
    return Run(store, call.outcome == Outcome::kComplete ? kSaveComplete : kSavePartial, p);
  });
}

int64_t PgOpenCall(PgStore *store, const CallRecord &call) {
  CallRecord begun = call;
  begun.outcome = Outcome::kPartial;
  int64_t id = -1;
  int rc = Operate(store, [&]() -> int {
    Params p = CallParams(begun);
    p.Bytes(begun.data);
    Result res;
    if (Run(store, kOpenCall, p, &res)) return -1;
    id = Int(res.res, 0, 0);
    store->held.insert(id);
    return 0;
  });
  return rc ? -1 : id;
}

int PgUpdateCall(PgStore *store, int64_t id, const CallRecord &call) {
  return Operate(store, [&]() -> int {
    int rc = Transaction(store, [&]() -> int {
      Params p = CallParams(call);
      p.Int64(id);
      Result rewritten;
      if (Run(store, kRewriteCall, p, &rewritten)) return -1;
      if (std::string(PQcmdTuples(rewritten.res)) != "1") {
        store->error = "no such call";
        return -1;
      }
      Params data = Id(id);
      data.Bytes(call.data);
      return Run(store, kDropCard, Id(id)) || Run(store, kDropPartial, Id(id)) || Run(store, kDropPieces, Id(id)) ||
             Run(store, call.outcome == Outcome::kComplete ? kInsertCard : kInsertPartial, data) ||
             (call.outcome == Outcome::kOpen && HoldCall(store, id));
    });
    // An ended call has no pieces left to fold: its lock goes. Should the
    // unlock fail, the session it belongs to is gone, and the lock with it.
    if (rc == 0 && call.outcome != Outcome::kOpen && store->held.erase(id)) Run(store, kUnlock, Id(id));
    return rc;
  });
}

int PgKeepCardSoFar(PgStore *store, int64_t id, const CallRecord &call) {
  return Operate(store, [&]() -> int {
    return Transaction(store, [&]() -> int {
      int64_t have = 0;
      bool complete;
      if (LockCall(store, id, &have, &complete)) return -1;
      int64_t size = static_cast<int64_t>(call.data.size());
      if (have > size) {
        store->error = "the call has less data than the store holds of it";
        return -1;
      }
      // The data moves only when the outcome changed, the first time from
      // the empty partial data of a call just begun.
      Params p = CallParams(call);
      p.Int64(id).Int64(have).Bytes(call.data.data() + have, static_cast<size_t>(size - have));
      return Run(store, kKeepCall, p) || HoldCall(store, id);
    });
  });
}

int PgLoadCalls(PgStore *store, std::vector<StoredCall> *calls) {
  return Operate(store, [&]() -> int {
    Result res;
    if (Run(store, kLoadCalls, Params(), &res)) return -1;
    const PGresult *r = res.res;
    calls->clear();
    for (int i = 0; i < PQntuples(r); ++i) {
      StoredCall call{Int(r, i, 0), {}, Int(r, i, 5)};
      CallRecord &c = call.record;
      c.customer = Bytes(r, i, 1);
      c.protocol = static_cast<int>(Int(r, i, 2));
      c.blocksize = static_cast<int>(Int(r, i, 3));
      c.version = Bytes(r, i, 4);
      c.blocks = static_cast<int>(Int(r, i, 6));
      c.naks = static_cast<int>(Int(r, i, 7));
      c.started = static_cast<uint64_t>(Int(r, i, 8));
      c.ended = static_cast<uint64_t>(Int(r, i, 9));
      c.outcome = Bytes(r, i, 10) == "complete" ? Outcome::kComplete : Outcome::kPartial;
      c.hungUp = Int(r, i, 11) != 0;
      c.address = Bytes(r, i, 12);
      c.startedAt = Int(r, i, 13);
      c.endedAt = Int(r, i, 14);
      calls->push_back(std::move(call));
    }
    return 0;
  });
}

int PgLoadCard(PgStore *store, int64_t id, std::string *card) { return LoadData(store, kLoadCard, id, card); }

int PgLoadPartial(PgStore *store, int64_t id, std::string *data) { return LoadData(store, kLoadPartial, id, data); }

int PgWriteCalls(PgStore *store, std::vector<CallWrite> *writes) {
  int taken = 0;
  for (CallWrite &w : *writes) {
    if (w.kind == CallWriteKind::kOpen)
      w.rc = (w.id = PgOpenCall(store, w.call)) < 0 ? -1 : 0;
    else if (w.kind == CallWriteKind::kKeep)
      w.rc = PgKeepCardSoFar(store, w.id, w.call);
    else
      w.rc = PgUpdateCall(store, w.id, w.call);
    if (w.rc)
      w.error = store->error;
    else
      ++taken;
  }
  return taken;
}

uint64_t PgRoundTrips(const PgStore *) { return 0; }

const char *PgStoreError(const PgStore *store) { return store->error.c_str(); }

std::string PgStoreName(const std::string &conninfo) {
  char *parseError = nullptr;
  PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (!options) {
    PQfreemem(parseError);
    return "(not a connection string libpq takes)";
  }
  std::string name;
  for (PQconninfoOption *o = options; o->keyword; ++o) {
    if (!o->val || std::string(o->keyword) == "password") continue;
    std::string value = o->val;
    if (value.empty() || value.find_first_of(" '\\") != std::string::npos) {
      std::string quoted = "'";
      for (char c : value) quoted += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
      value = quoted + "'";
    }
    name += (name.empty() ? "" : " ") + std::string(o->keyword) + "=" + value;
  }
  PQconninfoFree(options);
  return name;
}

bool PgNamesPassword(const std::string &conninfo) {
  PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), nullptr);
  bool named = false;
  for (PQconninfoOption *o = options; o && o->keyword; ++o)
    named = named || (o->val && *o->val && std::string(o->keyword) == "password");
  PQconninfoFree(options);
  return named;
}

}   // namespace service
