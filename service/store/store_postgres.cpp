// The service's store in PostgreSQL, through libpq. The tables are the
// SQLite store's (calls, cards, partials, pieces) in PostgreSQL's types: ids
// from an identity column, so services on several hosts can write at once;
// a customer code, a version and the data as bytea, since the caller may put
// any byte there; times as BIGINT ms. Every statement is a constant,
// prepared once per connection, with its parameters and answers in binary.
// The writes of calls go in a pipeline: a group's transaction, all its
// statements and the COMMIT are sent at once and answered with one sync, so
// no statement may wait on an answer of another; what a write checks of the
// call's row, the statement checks on the server, and a check that fails
// is an error that aborts the pipeline.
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
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <set>
#include <span>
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
  // Locks this session took for calls whose row was rolled back: the next
  // pipeline lets them go.
  std::vector<int64_t> strays;
  uint64_t roundTrips = 0;   // the times this store waited for the server's answers
  uint64_t nextTry = 0;      // NowMs before which no try is made
  uint64_t backoff = kFirstBackoff;
  bool toRead = false;    // opened only to read: the tables are never made or changed
  bool toCheck = false;   // opened only to read the tables' version, into version
  int version = 0;
};

namespace {

// What a write's checks refuse, as OpenCall's and the others' reasons.
constexpr char kNoSuchCall[] = "no such call";
constexpr char kLessData[] = "the call has less data than the store holds of it";
const char *const kRefusals[] = {kNoSuchCall, kLessData};

// An expression that refuses with the reason of the first condition that
// holds: the reason cast to an integer, which the server refuses quoting
// it (Check gives it back). It is 0 when none holds.
std::string Refusal(std::initializer_list<std::pair<std::string, const char *>> checks) {
  std::string sql = "(CASE";
  for (const auto &[when, reason] : checks) sql += " WHEN " + when + " THEN '" + reason + "'";
  return sql + " ELSE '0' END)::int4";
}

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
  kCheckKeep,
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
  kCallExists,
  kCallsBefore,
  kDropCall,
  kLoadCallsStarted,
  kStatements
};

const std::string kSql[kStatements] = {
    "WITH c AS (" + kInsertCall + ") INSERT INTO cards (call, text) SELECT id, $15::bytea FROM c",
    "WITH c AS (" + kInsertCall + ") INSERT INTO partials (call, data) SELECT id, $15::bytea FROM c",
    // The call's lock is taken with its row: no other service may fold it.
    "WITH c AS (" + kInsertCall +
        "), d AS (INSERT INTO partials (call, data) SELECT id, $15::bytea FROM c)"
        " SELECT id, pg_advisory_lock(id) FROM c",
    "WITH r AS (UPDATE calls SET (" + kCallColumns + ") = (" + kCallValues +
        ") WHERE id = $15::int8 RETURNING id) SELECT " + Refusal({{"count(*) = 0", kNoSuchCall}}) + " FROM r",
    "SELECT bytes, outcome = 'complete' FROM calls WHERE id = $1::int8 FOR UPDATE",
    // The row of call $1 locked until the transaction ends, before a keep
    // reads what the store holds of it; the data kept must be $2 bytes at
    // least.
    "SELECT " + Refusal({{"bytes IS NULL", kNoSuchCall}, {"bytes > $2::int8", kLessData}}) +
        " FROM (SELECT (SELECT bytes FROM calls WHERE id = $1::int8 FOR UPDATE) AS bytes) AS stored",
    // The call's row as it now stands ($15 its id), its data moved to the
    // table of its outcome if it is in the other one, and what its data
    // ($16, whole) has beyond the bytes stored as a piece at that offset,
    // unless that is nothing.
    "WITH stored AS (SELECT bytes FROM calls WHERE id = $15::int8),"
    " to_cards AS (DELETE FROM partials WHERE call = $15::int8 AND $10::text = 'complete' RETURNING call, data),"
    " to_partials AS (DELETE FROM cards WHERE call = $15::int8 AND $10::text <> 'complete' RETURNING call, text),"
    " c AS (INSERT INTO cards (call, text) SELECT call, data FROM to_cards),"
    " p AS (INSERT INTO partials (call, data) SELECT call, text FROM to_partials),"
    " piece AS (INSERT INTO pieces (call, \"offset\", data)"
    "   SELECT $15::int8, bytes, substring($16::bytea FROM bytes::int4 + 1) FROM stored"
    "   WHERE octet_length($16::bytea) > bytes)"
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
    "SELECT id FROM calls WHERE id = $1::int8",
    "SELECT id FROM calls WHERE started_at > 0 AND started_at < $1::int8 ORDER BY id",
    "DELETE FROM calls WHERE id = $1::int8",
    "SELECT id, " + kCallColumns + " FROM calls WHERE started_at >= $1::int8 AND started_at < $2::int8 ORDER BY id",
};

// The tables of version 2 from an empty database, in one step; each later
// version's step brings the one before it up.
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
    // The start times' index (cards --since, forget --before), and the
    // calls as text for operators' SQL: customer, version and card read as
    // Windows-1252, whose five unassigned bytes stay the C1 controls of
    // the same value, as the tools show them; NUL, which no text holds, is
    // U+FFFD. A card still kept in pieces reads joined.
    {3,
     "CREATE INDEX calls_started_at ON calls (started_at);"
     "CREATE FUNCTION korvel_windows1252(bytes bytea) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$"
     "  SELECT coalesce(string_agg(CASE WHEN b = 0 THEN chr(65533)"
     "    WHEN b BETWEEN 128 AND 159 THEN chr((ARRAY[8364, 129, 8218, 402, 8222, 8230, 8224, 8225, 710, 8240, 352,"
     "      8249, 338, 141, 381, 143, 144, 8216, 8217, 8220, 8221, 8226, 8211, 8212, 732, 8482, 353, 8250, 339, 157,"
     "      382, 376])[b - 127])"
     "    ELSE chr(b) END, '' ORDER BY i), '')"
     "  FROM (SELECT i, get_byte(bytes, i) AS b FROM generate_series(0, length(bytes) - 1) AS i) AS each_byte"
     "$$;"
     "CREATE VIEW calls_text AS SELECT c.id, c.outcome, korvel_windows1252(c.customer) AS customer,"
     "  korvel_windows1252(c.version) AS version, c.protocol, c.blocksize, c.bytes, c.blocks, c.naks, c.hung_up,"
     "  c.address, CASE WHEN c.started_at > 0 THEN to_timestamp(c.started_at / 1000.0) END AS started_at,"
     "  CASE WHEN c.ended_at > 0 THEN to_timestamp(c.ended_at / 1000.0) END AS ended_at,"
     "  korvel_windows1252(k.text || COALESCE((SELECT string_agg(p.data, ''::bytea ORDER BY p.\"offset\")"
     "    FROM pieces p WHERE p.call = c.id), ''::bytea)) AS card"
     "  FROM calls c LEFT JOIN cards k ON k.call = c.id;"
     "UPDATE korvel_schema SET version = 3;"},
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

// Whether an answer says the statement ran: 0, else -1 with its reason. An
// error of libpq's own (no SQLSTATE) or of the connection's classes means
// the connection is gone, though libpq may tell so only at the next use.
int Check(PgStore *store, const PGresult *res) {
  ExecStatusType status = PQresultStatus(res);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return 0;
  const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (!state || std::string(state).rfind("08", 0) == 0 || std::string(state).rfind("57P", 0) == 0) store->broken = true;
  const char *message = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  // A refusal of the statements' own checks, whatever language the server speaks.
  for (const char *reason : kRefusals)
    if (state && message && std::string(state) == "22P02" && std::strstr(message, reason)) return Fail(store, reason);
  return Fail(store, message ? message : res ? PQresultErrorMessage(res) : PQerrorMessage(store->conn));
}

// Takes the answer of a statement that was waited for alone.
int Take(PgStore *store, PGresult *res, Result *out) {
  ++store->roundTrips;
  PQclear(out->res);
  out->res = res;
  return Check(store, res);
}

std::string Name(Sql sql) { return "korvel_" + std::to_string(sql); }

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
  return Take(store,
              PQexecPrepared(store->conn, Name(sql).c_str(), static_cast<int>(params.values.size()),
                             params.values.data(), params.lengths.data(), binary.data(), 1),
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

// The call's row as the statements take it, $1 to $14, stored with that
// outcome (an open call as partial).
Params CallParams(const CallRecord &call, Outcome stored) {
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
      .Text(stored == Outcome::kComplete ? "complete" : "partial")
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
// knows them, since they are not made. Version 2's are, but for the index
// and the view of version 3.
int CheckVersion(PgStore *store) {
  int have;
  if (StoredVersion(store, &have)) return -1;
  if (have >= 2) return 0;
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
    Result ignored;
    if (Take(store, PQprepare(store->conn, Name(Sql(i)).c_str(), kSql[i].c_str(), 0, nullptr), &ignored)) return -1;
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
  ++store->roundTrips;
  store->broken = false;
  if (store->conn) PQsetNoticeProcessor(store->conn, IgnoreNotice, nullptr);
  int rc = !store->conn                             ? (store->error = "out of memory", -1)
           : PQstatus(store->conn) != CONNECTION_OK ? Fail(store, PQerrorMessage(store->conn))
           : store->toCheck                         ? StoredVersion(store, &store->version)
           : (store->toRead ? CheckVersion(store) : Migrate(store)) || Prepare(store) ? -1
                                                                                      : 0;
  store->held.clear();
  store->strays.clear();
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

// After an operation that failed: a connection found lost is let go, and
// the next operation tries again at once. Answers -1.
int Failed(PgStore *store) {
  if (store->broken || PQstatus(store->conn) == CONNECTION_BAD) {
    PQfinish(store->conn);
    store->conn = nullptr;
    store->held.clear();
    store->strays.clear();
    store->lost = store->error;
    store->nextTry = 0;
  }
  return -1;
}

// Runs one operation of the store: on a connection, made again if it was
// lost; an operation that finds it lost answers -1, and the next one tries
// again at once. A refused pipeline leaves its transaction aborted: the
// next pipeline ends it with its first statement, anything else here.
template <typename Fn>
int Operate(PgStore *store, Fn fn) {
  if (Connect(store)) return -1;
  if (PQtransactionStatus(store->conn) == PQTRANS_INERROR && Query(store, "ROLLBACK")) return Failed(store);
  return fn() == 0 ? 0 : Failed(store);
}

// A statement of a pipeline, and what its answer told.
struct Step {
  Step(const char *text, Sql sql, Params params, size_t write)
      : text(text), sql(sql), params(std::move(params)), write(write) {}

  const char *text;   // constant text, or nullptr for the prepared sql
  Sql sql;
  Params params;
  size_t write;        // the write it belongs to, or kNoWrite
  bool ran = false;    // it answered without an error
  int64_t value = 0;   // the first value of its answer, when it has one
  std::string said;    // its command status (COMMIT, ROLLBACK...)
};

constexpr size_t kNoWrite = SIZE_MAX;

Step Text(const char *text) { return Step(text, kStatements, Params(), kNoWrite); }

bool Send(PGconn *conn, const Step &step) {
  if (step.text) return PQsendQueryParams(conn, step.text, 0, nullptr, nullptr, nullptr, nullptr, 1);
  std::vector<int> binary(step.params.values.size(), 1);
  return PQsendQueryPrepared(conn, Name(step.sql).c_str(), static_cast<int>(step.params.values.size()),
                             step.params.values.data(), step.params.lengths.data(), binary.data(), 1);
}

// The connection failed in the middle of a pipeline, and is let go.
int Lost(PgStore *store) {
  if (!store->broken) Fail(store, PQerrorMessage(store->conn));
  store->broken = true;
  return -1;
}

// Takes the answers of the steps and then the sync's, reading them as they
// come while what is left of the pipeline is sent: the server may have to
// send before it reads on. The first error's reason is in store->error.
int Answers(PgStore *store, std::vector<Step> *steps) {
  PGconn *conn = store->conn;
  size_t next = 0;   // the step whose answer comes next
  for (;;) {
    int unsent = PQflush(conn);
    if (unsent < 0) return Lost(store);
    while (!PQisBusy(conn)) {
      if (PQstatus(conn) == CONNECTION_BAD) return Lost(store);
      PGresult *res = PQgetResult(conn);
      if (!res) {   // the end of a step's answers
        if (next++ == steps->size()) return Lost(store);
        continue;
      }
      Result got{res};
      ExecStatusType status = PQresultStatus(res);
      if (status == PGRES_PIPELINE_SYNC) return next == steps->size() && !store->broken ? 0 : Lost(store);
      if (next == steps->size()) return Lost(store);
      Step &step = (*steps)[next];
      if (status == PGRES_PIPELINE_ABORTED || Check(store, res)) continue;
      step.ran = true;
      step.said = PQcmdStatus(res);
      if (PQntuples(res) > 0 && PQnfields(res) > 0) step.value = Int(res, 0, 0);
    }
    pollfd fd = {PQsocket(conn), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
    if (fd.fd < 0) return Lost(store);
    if (poll(&fd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return Lost(store);
    }
    if ((fd.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) && !PQconsumeInput(conn)) return Lost(store);
  }
}

// Sends the steps as one pipeline with one sync and takes their answers:
// one round trip. Answers 0 when every answer came, whether or not each
// statement ran; -1 when the connection failed.
int Pipeline(PgStore *store, std::vector<Step> *steps) {
  PGconn *conn = store->conn;
  ++store->roundTrips;
  bool sent = PQsetnonblocking(conn, 1) == 0 && PQenterPipelineMode(conn);
  for (const Step &step : *steps) sent = sent && Send(conn, step);
  if (!sent || !PQpipelineSync(conn) || Answers(store, steps)) return Lost(store);
  return PQexitPipelineMode(conn) && PQsetnonblocking(conn, 0) == 0 ? 0 : Lost(store);
}

// The statements of a write as its operation runs them, in the pipeline's
// transaction, with an ended call's unlock in after, to run once that has
// committed. Holding has the calls whose lock the session holds or takes in
// this pipeline: each is taken once, since a session's locks stack. A lock
// taken without waiting: a fold that holds it is waited for on the row.
void AddWrite(const CallWrite &w, size_t at, std::set<int64_t> *holding, std::vector<Step> *steps,
              std::vector<Step> *after) {
  auto add = [&](std::vector<Step> *to, Sql sql, Params params) {
    to->emplace_back(nullptr, sql, std::move(params), at);
  };
  auto hold = [&] {
    if (holding->insert(w.id).second) add(steps, kTryLock, Id(w.id));
  };
  Params call = CallParams(w.call, w.kind == CallWriteKind::kOpen ? Outcome::kPartial : w.call.outcome);
  switch (w.kind) {
    case CallWriteKind::kOpen:
      call.Bytes(w.call.data);
      add(steps, kOpenCall, std::move(call));
      return;
    case CallWriteKind::kKeep:
      // The data moves only when the outcome changed, the first time from
      // the empty partial data of a call just begun.
      add(steps, kCheckKeep, std::move(Id(w.id).Int64(static_cast<int64_t>(w.call.data.size()))));
      call.Int64(w.id).Bytes(w.call.data);
      add(steps, kKeepCall, std::move(call));
      hold();
      return;
    case CallWriteKind::kUpdate:
      call.Int64(w.id);
      add(steps, kRewriteCall, std::move(call));
      for (Sql drop : {kDropCard, kDropPartial, kDropPieces}) add(steps, drop, Id(w.id));
      add(steps, w.call.outcome == Outcome::kComplete ? kInsertCard : kInsertPartial,
          std::move(Id(w.id).Bytes(w.call.data)));
      // An ended call has no pieces left to fold: its lock goes. Should the
      // unlock fail, the session it belongs to is gone, and the lock with it.
      if (w.call.outcome == Outcome::kOpen)
        hold();
      else if (holding->erase(w.id))
        add(after, kUnlock, Id(w.id));
      return;
  }
}

// Writes the writes in one transaction with one round trip: BEGIN, their
// statements, COMMIT, the unlocks of the calls they end, and one sync.
// Answers 0 when it committed, each write's rc 0 (an open's id set), or
// -1 with none taken and the reason in store->error.
int Commit(PgStore *store, std::span<CallWrite> writes) {
  if (Connect(store)) return -1;
  std::vector<Step> steps;
  if (PQtransactionStatus(store->conn) == PQTRANS_INERROR) steps.push_back(Text("ROLLBACK"));
  std::vector<int64_t> strays = std::move(store->strays);
  store->strays.clear();
  size_t unlocks = steps.size();
  for (int64_t id : strays) steps.emplace_back(nullptr, kUnlock, Id(id), kNoWrite);
  steps.push_back(Text("BEGIN"));
  std::set<int64_t> holding = store->held;
  std::vector<Step> after;
  for (size_t i = 0; i < writes.size(); ++i) AddWrite(writes[i], i, &holding, &steps, &after);
  size_t commit = steps.size();
  steps.push_back(Text("COMMIT"));
  for (Step &step : after) steps.push_back(std::move(step));
  store->error.clear();
  int lost = Pipeline(store, &steps);

  // What the answers tell of the session's locks, committed or not: a
  // session's lock outlives the transaction that took it.
  bool committed = steps[commit].said == "COMMIT";
  for (size_t i = 0; i < strays.size(); ++i)
    if (!steps[unlocks + i].ran) store->strays.push_back(strays[i]);
  for (const Step &step : steps) {
    if (step.write == kNoWrite || !step.ran) continue;
    CallWrite &w = writes[step.write];
    if (step.sql == kOpenCall && committed) {
      w.id = step.value;
      store->held.insert(w.id);
    } else if (step.sql == kOpenCall) {
      store->strays.push_back(step.value);
    } else if (step.sql == kTryLock && step.value) {
      store->held.insert(w.id);
    } else if (step.sql == kUnlock) {
      store->held.erase(w.id);
    }
  }
  if (lost) Failed(store);
  if (!committed) {
    if (store->error.empty()) store->error = "the transaction was rolled back";
    return -1;
  }
  for (CallWrite &w : writes) {
    w.rc = 0;
    w.error.clear();
  }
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
    store->error = kNoSuchCall;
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

PgStore *Open(const std::string &conninfo, bool toRead, bool toCheck, std::string *error) {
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
  store->toCheck = toCheck;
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

PgStore *PgOpenStore(const std::string &conninfo, std::string *error) { return Open(conninfo, false, false, error); }

PgStore *PgOpenStoreToRead(const std::string &conninfo, std::string *error) {
  return Open(conninfo, true, false, error);
}

int PgCheckStore(const std::string &conninfo, int *version, std::string *error) {
  PgStore *store = Open(conninfo, true, true, error);
  if (!store) return -1;
  *version = store->version;
  PgCloseStore(store);
  return 0;
}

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
    Params p = CallParams(call, call.outcome);
    p.Bytes(call.data);
    return Run(store, call.outcome == Outcome::kComplete ? kSaveComplete : kSavePartial, p);
  });
}

namespace {

// A write alone, as a group of one: the store has one way of writing.
CallWrite WriteAlone(PgStore *store, CallWriteKind kind, int64_t id, const CallRecord &call) {
  std::vector<CallWrite> one(1);
  one[0].kind = kind;
  one[0].id = id;
  one[0].call = call;
  PgWriteCalls(store, &one);
  return std::move(one[0]);
}

}   // namespace

int64_t PgOpenCall(PgStore *store, const CallRecord &call) {
  CallWrite opened = WriteAlone(store, CallWriteKind::kOpen, -1, call);
  return opened.rc ? -1 : opened.id;
}

int PgUpdateCall(PgStore *store, int64_t id, const CallRecord &call) {
  return WriteAlone(store, CallWriteKind::kUpdate, id, call).rc;
}

int PgKeepCardSoFar(PgStore *store, int64_t id, const CallRecord &call) {
  return WriteAlone(store, CallWriteKind::kKeep, id, call).rc;
}

namespace {

// The calls that statement answers, with its params.
int LoadCallsOf(PgStore *store, Sql sql, const Params &params, std::vector<StoredCall> *calls) {
  return Operate(store, [&]() -> int {
    Result res;
    if (Run(store, sql, params, &res)) return -1;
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

}   // namespace

int PgLoadCalls(PgStore *store, std::vector<StoredCall> *calls) {
  return LoadCallsOf(store, kLoadCalls, Params(), calls);
}

int PgLoadCallsStarted(PgStore *store, int64_t from, int64_t until, std::vector<StoredCall> *calls) {
  Params params;
  params.Int64(from).Int64(until);
  return LoadCallsOf(store, kLoadCallsStarted, params, calls);
}

int PgLoadCard(PgStore *store, int64_t id, std::string *card) { return LoadData(store, kLoadCard, id, card); }

int PgLoadPartial(PgStore *store, int64_t id, std::string *data) { return LoadData(store, kLoadPartial, id, data); }

int PgWriteCalls(PgStore *store, std::vector<CallWrite> *writes) {
  if (writes->empty()) return 0;
  std::span<CallWrite> all(*writes);
  if (Commit(store, all) == 0) return static_cast<int>(all.size());
  // A write refused aborts the others with it: each is written again alone,
  // so that only that one fails. A connection lost fails them all.
  std::string reason = store->error;
  int taken = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all.size() > 1 && store->conn) {
      if (Commit(store, all.subspan(i, 1)) == 0) {
        ++taken;
        continue;
      }
      reason = store->error;
    }
    all[i].rc = -1;
    all[i].error = reason;
    if (all[i].kind == CallWriteKind::kOpen) all[i].id = -1;
  }
  if (taken) return taken;
  store->error = reason;
  return -1;
}

uint64_t PgRoundTrips(const PgStore *store) { return store->roundTrips; }

int PgForget(PgStore *store, const std::vector<int64_t> *ids, int64_t before, std::vector<int64_t> *forgotten) {
  forgotten->clear();
  std::vector<int64_t> gone;
  int rc = Operate(store, [&]() -> int {
    return Transaction(store, [&]() -> int {
      gone.clear();
      auto take = [&](Sql sql, int64_t value) -> int {
        Result found;
        if (Run(store, sql, Id(value), &found)) return -1;
        for (int i = 0; i < PQntuples(found.res); ++i) gone.push_back(Int(found.res, i, 0));
        return 0;
      };
      if (ids) {
        for (int64_t id : *ids)
          if (take(kCallExists, id)) return -1;
      } else if (take(kCallsBefore, before)) {
        return -1;
      }
      for (int64_t id : gone)
        if (Run(store, kDropPieces, Id(id)) || Run(store, kDropCard, Id(id)) || Run(store, kDropPartial, Id(id)) ||
            Run(store, kDropCall, Id(id)))
          return -1;
      return 0;
    });
  });
  if (rc) return -1;
  *forgotten = std::move(gone);
  return 0;
}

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
