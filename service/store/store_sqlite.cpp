// The service's store in SQLite. A call is one row of calls; a complete
// call's card is one row of cards and a partial call's data one row of
// partials, written in the same transaction as the call, so a card is there
// whole or not at all. A call kept as it goes has the first stretch of its
// card in its row of cards or partials and adds each later one as a row of
// pieces after it, until the call's end writes its data whole again (a card
// kept once, whole, needs no second writing). Every statement is a
// constant with bound parameters.
//
// The version of the tables is the database's user_version. A store of
// version 1 has none (0) and lacks the caller and the wall-clock times of
// calls, one of version 2 the index of the start times; a service's opening
// adds them, in one transaction with this version.
#include "service/store/store_sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/store/sqlite_checkpointer.h"
#include "service/store/store.h"

namespace service {

struct SqliteStore {
  sqlite3 *db = nullptr;
  int version = 0;   // of its tables; 0: it has none yet
  std::string error;
  // Each statement prepared once and used again, by its text: a service
  // writes the same few thousands of times a second.
  struct Prepared {
    sqlite3_stmt *stmt;
    bool inUse;
  };
  std::unordered_map<std::string, Prepared> prepared;
  SqliteCheckpointer *checkpoints = nullptr;   // a writer's, beside it
};

namespace {

// The tables as this version has them; started_at and ended_at are ms since
// 1970 UTC. The columns a migration adds come last, so that a store made at
// this version and one brought up to it have the same columns.
const char kTables[] =
    "CREATE TABLE IF NOT EXISTS calls ("
    "  id INTEGER PRIMARY KEY,"
    "  customer TEXT NOT NULL, protocol INTEGER NOT NULL, blocksize INTEGER NOT NULL,"
    "  version TEXT NOT NULL, bytes INTEGER NOT NULL, blocks INTEGER NOT NULL,"
    "  naks INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER NOT NULL,"
    "  outcome TEXT NOT NULL CHECK (outcome IN ('complete', 'partial')),"
    "  hung_up INTEGER NOT NULL, address TEXT NOT NULL DEFAULT '',"
    "  started_at INTEGER NOT NULL DEFAULT 0, ended_at INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS cards ("
    "  call INTEGER PRIMARY KEY REFERENCES calls(id), text BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS partials ("
    "  call INTEGER PRIMARY KEY REFERENCES calls(id), data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pieces ("
    "  call INTEGER NOT NULL REFERENCES calls(id), offset INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY (call, offset));"
    "CREATE INDEX IF NOT EXISTS calls_started_at ON calls (started_at);"
    "PRAGMA user_version = 3;";

// From version 1 to 2: the caller and the wall-clock times of each call.
// From 2 to 3 the tables stay, and the start times get their index
// (cards --since, forget --before): kTables makes what a store lacks.
const char kFromVersion1[] =
    "ALTER TABLE calls ADD COLUMN address TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calls ADD COLUMN started_at INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE calls ADD COLUMN ended_at INTEGER NOT NULL DEFAULT 0;";

// The columns of the store's tables, in their order; those of calls go by
// the file's version (version 2's are this version's), and a new store gets
// this version's.
const char kCallsVersion1[] =
    "id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended, outcome, hung_up";
const char kCallsVersion2[] =
    "id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended, outcome, hung_up,"
    " address, started_at, ended_at";
const struct {
  const char *table;
  const char *columns;
} kColumns[] = {
    {"calls", nullptr},
    {"cards", "call, text"},
    {"partials", "call, data"},
    {"pieces", "call, offset, data"},
};

int Fail(SqliteStore *store) {
  store->error = sqlite3_errmsg(store->db);
  return -1;
}

int Exec(SqliteStore *store, const char *sql) {
  return sqlite3_exec(store->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : Fail(store);
}

// A failure of the system, the file named.
int FailOn(SqliteStore *store, const std::string &file) {
  store->error = file + ": " + std::strerror(errno);
  return -1;
}

// A statement that finalises itself.
// A statement of the store's, reset and free for its next use once done
// with; one already in use (a statement run while another of the same text
// steps) is made anew, and finalised.
struct Statement {
  sqlite3_stmt *stmt = nullptr;
  bool *inUse = nullptr;   // the kept statement's flag; null for one made anew
  ~Statement() {
    if (!inUse) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    *inUse = false;
  }
};

int Prepare(SqliteStore *store, const char *sql, Statement *st) {
  auto found = store->prepared.find(sql);
  if (found != store->prepared.end() && !found->second.inUse) {
    st->stmt = found->second.stmt;
    st->inUse = &found->second.inUse;
    *st->inUse = true;
    return 0;
  }
  bool keep = found == store->prepared.end();
  if (sqlite3_prepare_v3(store->db, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &st->stmt, nullptr) != SQLITE_OK)
    return Fail(store);
  if (keep) {
    auto &kept = store->prepared[sql] = {st->stmt, true};
    st->inUse = &kept.inUse;
  }
  return 0;
}

// Runs one statement without parameters or rows, as prepared once.
int Run(SqliteStore *store, const char *sql) {
  Statement st;
  if (Prepare(store, sql, &st)) return -1;
  return sqlite3_step(st.stmt) == SQLITE_DONE ? 0 : Fail(store);
}

// Binds text or bytes; an empty value stays an empty value, not NULL.
bool BindBytes(sqlite3_stmt *stmt, int index, const std::string &value, bool blob) {
  const char *data = value.data();
  int n = static_cast<int>(value.size());
  return (blob ? sqlite3_bind_blob(stmt, index, data, n, SQLITE_TRANSIENT)
               : sqlite3_bind_text(stmt, index, data, n, SQLITE_TRANSIENT)) == SQLITE_OK;
}

std::string ColumnBytes(sqlite3_stmt *stmt, int column) {
  const void *data = sqlite3_column_blob(stmt, column);
  int n = sqlite3_column_bytes(stmt, column);
  return data ? std::string(static_cast<const char *>(data), n) : std::string();
}

// Writes the row of the call: a new one when id is 0, else the row id anew.
int WriteCall(SqliteStore *store, int64_t id, const CallRecord &call) {
  Statement st;
  if (Prepare(store,
              id ? "UPDATE calls SET customer = ?, protocol = ?, blocksize = ?, version = ?, bytes = ?,"
                   " blocks = ?, naks = ?, started = ?, ended = ?, outcome = ?, hung_up = ?, address = ?,"
                   " started_at = ?, ended_at = ? WHERE id = ?"
                 : "INSERT INTO calls (customer, protocol, blocksize, version, bytes, blocks, naks,"
                   " started, ended, outcome, hung_up, address, started_at, ended_at)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              &st))
    return -1;
  sqlite3_stmt *s = st.stmt;
  bool bound = BindBytes(s, 1, call.customer, false) && sqlite3_bind_int(s, 2, call.protocol) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, call.blocksize) == SQLITE_OK && BindBytes(s, 4, call.version, false) &&
               sqlite3_bind_int64(s, 5, static_cast<int64_t>(call.data.size())) == SQLITE_OK &&
               sqlite3_bind_int(s, 6, call.blocks) == SQLITE_OK && sqlite3_bind_int(s, 7, call.naks) == SQLITE_OK &&
               sqlite3_bind_int64(s, 8, static_cast<int64_t>(call.started)) == SQLITE_OK &&
               sqlite3_bind_int64(s, 9, static_cast<int64_t>(call.ended)) == SQLITE_OK &&
               sqlite3_bind_text(s, 10, call.outcome == Outcome::kComplete ? "complete" : "partial", -1,
                                 SQLITE_STATIC) == SQLITE_OK &&
               sqlite3_bind_int(s, 11, call.hungUp ? 1 : 0) == SQLITE_OK && BindBytes(s, 12, call.address, false) &&
               sqlite3_bind_int64(s, 13, call.startedAt) == SQLITE_OK &&
               sqlite3_bind_int64(s, 14, call.endedAt) == SQLITE_OK &&
               (!id || sqlite3_bind_int64(s, 15, id) == SQLITE_OK);
  if (!bound || sqlite3_step(s) != SQLITE_DONE) return Fail(store);
  if (id && sqlite3_changes(store->db) != 1) {
    store->error = "no such call";
    return -1;
  }
  return 0;
}

// Runs the writes of fn in one transaction, rolled back when one fails.
template <typename Fn>
int Transaction(SqliteStore *store, Fn fn) {
  if (Exec(store, "BEGIN IMMEDIATE")) return -1;
  if (fn()) {
    std::string reason = store->error;
    sqlite3_exec(store->db, "ROLLBACK", nullptr, nullptr, nullptr);
    store->error = reason;
    return -1;
  }
  return Exec(store, "COMMIT");
}

// The statements on the table that holds the data of the calls of one
// outcome; takeOver moves a call's row there from the other table, whose
// row dropOther then deletes.
const struct DataTable {
  const char *insert, *load, *rewrite, *takeOver, *dropOther;
} kCards =
    {
        "INSERT INTO cards (call, text) VALUES (?, ?)",
        "SELECT text FROM cards WHERE call = ?",
        "UPDATE cards SET text = ? WHERE call = ?",
        "INSERT INTO cards (call, text) SELECT call, data FROM partials WHERE call = ?",
        "DELETE FROM partials WHERE call = ?",
},
  kPartials = {
      "INSERT INTO partials (call, data) VALUES (?, ?)",
      "SELECT data FROM partials WHERE call = ?",
      "UPDATE partials SET data = ? WHERE call = ?",
      "INSERT INTO partials (call, data) SELECT call, text FROM cards WHERE call = ?",
      "DELETE FROM cards WHERE call = ?",
};

const DataTable &TableOf(Outcome outcome) { return outcome == Outcome::kComplete ? kCards : kPartials; }

// Runs a statement whose one parameter is the call's id.
int ForCall(SqliteStore *store, const char *sql, int64_t id) {
  Statement st;
  if (Prepare(store, sql, &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK || sqlite3_step(st.stmt) != SQLITE_DONE) return Fail(store);
  return 0;
}

int InsertData(SqliteStore *store, int64_t id, const CallRecord &call) {
  Statement st;
  if (Prepare(store, TableOf(call.outcome).insert, &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK || !BindBytes(st.stmt, 2, call.data, true) ||
      sqlite3_step(st.stmt) != SQLITE_DONE)
    return Fail(store);
  return 0;
}

// The call's data in table: its row, then the pieces kept after it, in
// order. Answers 0, 1 when the call has no row there, or -1.
int ReadData(SqliteStore *store, const DataTable &table, int64_t id, std::string *out) {
  Statement row, pieces;
  if (Prepare(store, table.load, &row) ||
      Prepare(store, "SELECT data FROM pieces WHERE call = ? ORDER BY offset", &pieces))
    return -1;
  if (sqlite3_bind_int64(row.stmt, 1, id) != SQLITE_OK || sqlite3_bind_int64(pieces.stmt, 1, id) != SQLITE_OK)
    return Fail(store);
  switch (sqlite3_step(row.stmt)) {
    case SQLITE_ROW: break;
    case SQLITE_DONE: return 1;
    default: return Fail(store);
  }
  std::string data = ColumnBytes(row.stmt, 0);
  int step;
  while ((step = sqlite3_step(pieces.stmt)) == SQLITE_ROW) data += ColumnBytes(pieces.stmt, 0);
  if (step != SQLITE_DONE) return Fail(store);
  *out = std::move(data);
  return 0;
}

// ReadData in one snapshot: a service that folds the call's pieces
// meanwhile is seen before or after, never midway.
int LoadData(SqliteStore *store, const DataTable &table, int64_t id, std::string *out) {
  if (Exec(store, "BEGIN")) return -1;
  int rc = ReadData(store, table, id, out);
  std::string reason = store->error;
  if (Exec(store, "COMMIT")) return -1;
  store->error = reason;
  return rc;
}

// What the store holds of the call: its bytes of data, whether it is
// stored complete, and whether some of its data is in pieces.
struct StoredData {
  int64_t bytes;
  bool complete, inPieces;
};

int Stored(SqliteStore *store, int64_t id, StoredData *stored) {
  Statement st;
  if (Prepare(store,
              "SELECT bytes, outcome = 'complete', EXISTS (SELECT 1 FROM pieces WHERE call = ?1) FROM calls"
              " WHERE id = ?1",
              &st))
    return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK) return Fail(store);
  switch (sqlite3_step(st.stmt)) {
    case SQLITE_ROW:
      *stored = {sqlite3_column_int64(st.stmt, 0), sqlite3_column_int(st.stmt, 1) != 0,
                 sqlite3_column_int(st.stmt, 2) != 0};
      return 0;
    case SQLITE_DONE: store->error = "no such call"; return -1;
    default: return Fail(store);
  }
}

// Writes the call's whole data into its row of table.
int RewriteData(SqliteStore *store, const DataTable &table, int64_t id, const std::string &data) {
  Statement st;
  if (Prepare(store, table.rewrite, &st)) return -1;
  if (!BindBytes(st.stmt, 1, data, true) || sqlite3_bind_int64(st.stmt, 2, id) != SQLITE_OK ||
      sqlite3_step(st.stmt) != SQLITE_DONE)
    return Fail(store);
  return 0;
}

// Adds the call's data from offset on as one piece.
int InsertPiece(SqliteStore *store, int64_t id, const std::string &data, int64_t offset) {
  Statement st;
  if (Prepare(store, "INSERT INTO pieces (call, offset, data) VALUES (?, ?, ?)", &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK || sqlite3_bind_int64(st.stmt, 2, offset) != SQLITE_OK ||
      sqlite3_bind_blob(st.stmt, 3, data.data() + offset, static_cast<int>(data.size() - static_cast<size_t>(offset)),
                        SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_step(st.stmt) != SQLITE_DONE)
    return Fail(store);
  return 0;
}

// The version of the file's tables into store->version: its user_version,
// or, where there is none, 1 when it has a table of calls (a store of
// version 1, which keeps none) and 0 when not (a new store). A version newer than this
// program's is refused, both named.
int ReadVersion(SqliteStore *store) {
  Statement version, calls;
  if (Prepare(store, "PRAGMA user_version", &version) ||
      Prepare(store, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'calls'", &calls))
    return -1;
  if (sqlite3_step(version.stmt) != SQLITE_ROW || sqlite3_step(calls.stmt) != SQLITE_ROW) return Fail(store);
  int stored = sqlite3_column_int(version.stmt, 0);
  store->version = stored ? stored : sqlite3_column_int(calls.stmt, 0) ? 1 : 0;
  if (store->version <= kSchemaVersion) return 0;
  store->error = "its tables are of version " + std::to_string(store->version) + ", newer than version " +
                 std::to_string(kSchemaVersion) + ", the newest this program knows";
  return -1;
}

// A file whose table of one of the store's names has other columns than
// its version gives is another program's (every call would be dropped):
// refused before anything is written to it, with the table and its columns
// named.
int CheckTables(SqliteStore *store) {
  for (const auto &t : kColumns) {
    const char *want = t.columns ? t.columns : store->version == 1 ? kCallsVersion1 : kCallsVersion2;
    Statement st;
    if (Prepare(store, "SELECT name FROM pragma_table_info(?)", &st)) return -1;
    if (sqlite3_bind_text(st.stmt, 1, t.table, -1, SQLITE_STATIC) != SQLITE_OK) return Fail(store);
    std::string columns;
    int step;
    while ((step = sqlite3_step(st.stmt)) == SQLITE_ROW)
      columns += (columns.empty() ? "" : ", ") + ColumnBytes(st.stmt, 0);
    if (step != SQLITE_DONE) return Fail(store);
    if (!columns.empty() && columns != want) {
      store->error = std::string("not a store of the service: its table ") + t.table + " has the columns (" + columns +
                     "), not (" + want + ")";
      return -1;
    }
  }
  return 0;
}

// Brings an older file's tables to this version, making those it lacks, in
// one transaction; another service opening it meanwhile waits, and finds
// them made.
int Migrate(SqliteStore *store) {
  if (store->version == kSchemaVersion) return 0;
  if (Transaction(store, [&]() -> int {
        return ReadVersion(store) || CheckTables(store) || (store->version == 1 && Exec(store, kFromVersion1)) ||
               (store->version < kSchemaVersion && Exec(store, kTables));
      }))
    return -1;
  store->version = kSchemaVersion;
  return 0;
}

// Opens the file at path with flags, its version read and its tables
// checked; nullptr after saying why in *error.
SqliteStore *Open(const std::string &path, int flags, std::string *error) {
  SqliteStore *store = new SqliteStore;
  if (sqlite3_open_v2(path.c_str(), &store->db, flags, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(store->db, 5000) != SQLITE_OK || ReadVersion(store) || CheckTables(store)) {
    *error = !store->db ? "out of memory" : !store->error.empty() ? store->error : sqlite3_errmsg(store->db);
    SqliteCloseStore(store);
    return nullptr;
  }
  return store;
}

}   // namespace

SqliteStore *SqliteOpenStore(const std::string &path, std::string *error) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  SqliteStore *store = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  // WAL lets readers list the calls while a service writes, and a writer
  // killed midway leaves every committed transaction readable; it is set
  // once the file is known to be a store, which it then changes.
  if (store &&
      (Exec(store, "PRAGMA foreign_keys = ON") || Migrate(store) || Exec(store, "PRAGMA journal_mode = WAL"))) {
    *error = store->error;
    SqliteCloseStore(store);
    store = nullptr;
  }
  if (store) store->checkpoints = StartCheckpoints(store->db, path);
  if (!store && ec) *error += " (" + folder.string() + ": " + ec.message() + ")";
  return store;
}

SqliteStore *SqliteOpenStoreToRead(const std::string &path, std::string *error) {
  // Not SQLITE_OPEN_READONLY: the last connection to close removes the
  // log's files, which a read-only one would leave behind, owned by whoever
  // looked, in the way of a service of another user.
  return Open(path, SQLITE_OPEN_READWRITE, error);
}

SqliteStore *SqliteOpenStoreReadOnly(const std::string &path, std::string *error) {
  return Open(path, SQLITE_OPEN_READONLY, error);
}

int SqliteCheckStore(const std::string &path, int *version, std::string *error) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  auto refuse = [&](const std::string &what) {
    *error = what + ": " + std::strerror(errno);
    return -1;
  };
  if (access(path.c_str(), F_OK) != 0) {
    // A start makes the folders that are missing, then the file; its
    // reason when it cannot names the file's folder.
    const std::string parent = folder.empty() ? "." : folder.string();
    if (errno == ENOENT) {
      while (!folder.empty() && access(folder.c_str(), F_OK) != 0 && errno == ENOENT && folder != folder.root_path())
        folder = folder.parent_path();
      if (folder.empty()) folder = ".";
      if (access(folder.c_str(), W_OK | X_OK) == 0) {
        *version = -1;
        return 0;
      }
    }
    *error = "unable to open database file (" + parent + ": " + std::strerror(errno) + ")";
    return -1;
  }
  // A service writes the file, and its log beside it.
  if (folder.empty()) folder = ".";
  for (const std::string &written : {path, folder.string()})
    if (access(written.c_str(), W_OK) != 0) return refuse(written);
  SqliteStore *store = Open(path, SQLITE_OPEN_READWRITE, error);
  if (!store) return -1;
  *version = store->version;
  SqliteCloseStore(store);
  return 0;
}

void SqliteCloseStore(SqliteStore *store) {
  if (!store) return;
  StopCheckpoints(store->checkpoints);
  for (const auto &[sql, kept] : store->prepared) sqlite3_finalize(kept.stmt);
  sqlite3_close(store->db);
  delete store;
}

int SqliteSaveCall(SqliteStore *store, const CallRecord &call) {
  if (call.outcome == Outcome::kOpen) {
    store->error = "the call has not ended";
    return -1;
  }
  return Transaction(store, [&]() -> int {
    return WriteCall(store, 0, call) || InsertData(store, sqlite3_last_insert_rowid(store->db), call);
  });
}

namespace {

// The writes of OpenCall, UpdateCall and KeepCardSoFar, in a transaction
// of the caller's.
int WriteOpen(SqliteStore *store, const CallRecord &call, int64_t *id) {
  CallRecord begun = call;
  begun.outcome = Outcome::kPartial;
  if (WriteCall(store, 0, begun)) return -1;
  *id = sqlite3_last_insert_rowid(store->db);
  return InsertData(store, *id, begun);
}

int WriteUpdate(SqliteStore *store, int64_t id, const CallRecord &call) {
  CallRecord now = call;
  if (now.outcome == Outcome::kOpen) now.outcome = Outcome::kPartial;
  // A call's data only grows at its end: one whose data the store holds
  // whole, in one row of the table of its outcome, needs only its row of
  // calls written (the usual end of a card kept before its last ACK).
  StoredData stored;
  if (Stored(store, id, &stored)) return -1;
  if (stored.bytes == static_cast<int64_t>(now.data.size()) && !stored.inPieces &&
      stored.complete == (now.outcome == Outcome::kComplete))
    return WriteCall(store, id, now);
  return ForCall(store, "DELETE FROM cards WHERE call = ?", id) ||
         ForCall(store, "DELETE FROM partials WHERE call = ?", id) ||
         ForCall(store, "DELETE FROM pieces WHERE call = ?", id) || WriteCall(store, id, now) ||
         InsertData(store, id, now);
}

int WriteKeep(SqliteStore *store, int64_t id, const CallRecord &call) {
  const DataTable &table = TableOf(call.outcome);
  StoredData stored;
  if (Stored(store, id, &stored)) return -1;
  const int64_t have = stored.bytes, size = static_cast<int64_t>(call.data.size());
  if (have > size) {
    store->error = "the call has less data than the store holds of it";
    return -1;
  }
  // The row moves only when the outcome changed, the first time from the
  // empty partial data of a call just begun, whose row then takes the
  // first stretch; each later one is a piece.
  if (ForCall(store, table.takeOver, id) || ForCall(store, table.dropOther, id)) return -1;
  if (have == 0 && size > 0 && RewriteData(store, table, id, call.data)) return -1;
  if (have > 0 && have < size && InsertPiece(store, id, call.data, have)) return -1;
  return WriteCall(store, id, call);
}

int Write(SqliteStore *store, CallWrite *w) {
  switch (w->kind) {
    case CallWriteKind::kOpen: return WriteOpen(store, w->call, &w->id);
    case CallWriteKind::kKeep: return WriteKeep(store, w->id, w->call);
    case CallWriteKind::kUpdate: return WriteUpdate(store, w->id, w->call);
  }
  return -1;
}

}   // namespace

int64_t SqliteOpenCall(SqliteStore *store, const CallRecord &call) {
  int64_t id = -1;
  return Transaction(store, [&]() -> int { return WriteOpen(store, call, &id); }) ? -1 : id;
}

int SqliteUpdateCall(SqliteStore *store, int64_t id, const CallRecord &call) {
  return Transaction(store, [&]() -> int { return WriteUpdate(store, id, call); });
}

int SqliteKeepCardSoFar(SqliteStore *store, int64_t id, const CallRecord &call) {
  return Transaction(store, [&]() -> int { return WriteKeep(store, id, call); });
}

int SqliteWriteCalls(SqliteStore *store, std::vector<CallWrite> *writes) {
  int taken = 0;
  auto each = [&]() -> int {
    for (CallWrite &w : *writes) {
      if (w.id < 0 && w.opener >= 0) {
        const CallWrite &open = (*writes)[static_cast<size_t>(w.opener)];
        if (open.rc) {
          w.rc = -1;
          w.error = "the call has no row in the store: " + open.error;
          continue;
        }
        w.id = open.id;
      }
      // Each write in a savepoint of its own: one that fails leaves nothing.
      if (Run(store, "SAVEPOINT write")) return -1;
      w.rc = Write(store, &w) ? -1 : 0;
      if (w.rc) {
        w.error = store->error;
        if (w.kind == CallWriteKind::kOpen) w.id = -1;
        if (Run(store, "ROLLBACK TO write")) return -1;
      } else {
        ++taken;
      }
      if (Run(store, "RELEASE write")) return -1;
    }
    return 0;
  };
  if (Transaction(store, each) == 0) return taken;
  for (CallWrite &w : *writes) {
    w.rc = -1;
    w.error = store->error;
    if (w.kind == CallWriteKind::kOpen) w.id = -1;
  }
  return -1;
}

uint64_t SqliteRoundTrips(const SqliteStore *) { return 0; }

namespace {

// The stored calls among ids, or those started before `before`.
int CallsToForget(SqliteStore *store, const std::vector<int64_t> *ids, int64_t before, std::vector<int64_t> *out) {
  Statement st;
  if (Prepare(
          store,
          ids ? "SELECT id FROM calls WHERE id = ?" : "SELECT id FROM calls WHERE started_at > 0 AND started_at < ?",
          &st))
    return -1;
  const std::vector<int64_t> once = {before};
  for (int64_t value : ids ? *ids : once) {
    sqlite3_reset(st.stmt);
    if (sqlite3_bind_int64(st.stmt, 1, value) != SQLITE_OK) return Fail(store);
    int step;
    while ((step = sqlite3_step(st.stmt)) == SQLITE_ROW) out->push_back(sqlite3_column_int64(st.stmt, 0));
    if (step != SQLITE_DONE) return Fail(store);
  }
  return 0;
}

}   // namespace

int SqliteForget(SqliteStore *store, const std::vector<int64_t> *ids, int64_t before, std::vector<int64_t> *forgotten) {
  forgotten->clear();
  // What is deleted is overwritten, not only let go of.
  if (Exec(store, "PRAGMA secure_delete = ON")) return -1;
  std::vector<int64_t> gone;
  if (Transaction(store, [&]() -> int {
        if (CallsToForget(store, ids, before, &gone)) return -1;
        for (int64_t id : gone)
          if (ForCall(store, "DELETE FROM pieces WHERE call = ?", id) ||
              ForCall(store, "DELETE FROM cards WHERE call = ?", id) ||
              ForCall(store, "DELETE FROM partials WHERE call = ?", id) ||
              ForCall(store, "DELETE FROM calls WHERE id = ?", id))
            return -1;
        return 0;
      }))
    return -1;
  *forgotten = std::move(gone);
  if (forgotten->empty()) return 0;
  // The log still holds the pages as they were: copied back and emptied,
  // once the readers that may need it are done (the busy time-out's wait).
  return sqlite3_wal_checkpoint_v2(store->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK ? 0
                                                                                                                  : 1;
}

int SqliteFoldPieces(SqliteStore *store) {
  return Transaction(store, [&]() -> int {
    std::vector<std::pair<int64_t, bool>> calls;   // id, complete
    {
      Statement st;
      if (Prepare(store, "SELECT id, outcome = 'complete' FROM calls WHERE id IN (SELECT call FROM pieces)", &st))
        return -1;
      int step;
      while ((step = sqlite3_step(st.stmt)) == SQLITE_ROW)
        calls.emplace_back(sqlite3_column_int64(st.stmt, 0), sqlite3_column_int(st.stmt, 1) != 0);
      if (step != SQLITE_DONE) return Fail(store);
    }
    for (const auto &[id, complete] : calls) {
      const DataTable &table = complete ? kCards : kPartials;
      std::string data;
      int got = ReadData(store, table, id, &data);
      if (got) {
        if (got > 0) store->error = "call " + std::to_string(id) + " has pieces but no data before them";
        return -1;
      }
      if (RewriteData(store, table, id, data) || ForCall(store, "DELETE FROM pieces WHERE call = ?", id)) return -1;
    }
    return 0;
  });
}

namespace {

// The calls of the rows that the prepared statement st answers, each as
// SqliteLoadCalls selects it.
int LoadCallsOf(SqliteStore *store, const Statement &st, std::vector<StoredCall> *calls) {
  int step;
  while ((step = sqlite3_step(st.stmt)) == SQLITE_ROW) {
    sqlite3_stmt *s = st.stmt;
    StoredCall call{sqlite3_column_int64(s, 0), {}, sqlite3_column_int64(s, 5)};
    CallRecord &r = call.record;
    r.customer = ColumnBytes(s, 1);
    r.protocol = sqlite3_column_int(s, 2);
    r.blocksize = sqlite3_column_int(s, 3);
    r.version = ColumnBytes(s, 4);
    r.blocks = sqlite3_column_int(s, 6);
    r.naks = sqlite3_column_int(s, 7);
    r.started = static_cast<uint64_t>(sqlite3_column_int64(s, 8));
    r.ended = static_cast<uint64_t>(sqlite3_column_int64(s, 9));
    r.outcome = ColumnBytes(s, 10) == "complete" ? Outcome::kComplete : Outcome::kPartial;
    r.hungUp = sqlite3_column_int(s, 11) != 0;
    r.address = ColumnBytes(s, 12);
    r.startedAt = sqlite3_column_int64(s, 13);
    r.endedAt = sqlite3_column_int64(s, 14);
    calls->push_back(std::move(call));
  }
  return step == SQLITE_DONE ? 0 : Fail(store);
}

}   // namespace

int SqliteLoadCalls(SqliteStore *store, std::vector<StoredCall> *calls) {
  calls->clear();
  if (store->version == 0) return 0;   // a file opened to read that is no store yet
  Statement st;
  if (Prepare(store,
              store->version == 1
                  ? "SELECT id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended,"
                    " outcome, hung_up, '', 0, 0 FROM calls ORDER BY id"
                  : "SELECT id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended,"
                    " outcome, hung_up, address, started_at, ended_at FROM calls ORDER BY id",
              &st))
    return -1;
  return LoadCallsOf(store, st, calls);
}

int SqliteLoadCallsStarted(SqliteStore *store, int64_t from, int64_t until, std::vector<StoredCall> *calls) {
  calls->clear();
  // A store of version 1 kept no start: none started in any range. The
  // index of the start times finds the calls, sorted after ("+id": by id
  // alone SQLite would walk the whole table in order).
  if (store->version < 2) return 0;
  Statement st;
  if (Prepare(store,
              "SELECT id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended,"
              " outcome, hung_up, address, started_at, ended_at FROM calls"
              " WHERE started_at >= ? AND started_at < ? ORDER BY +id",
              &st))
    return -1;
  if (sqlite3_bind_int64(st.stmt, 1, from) != SQLITE_OK || sqlite3_bind_int64(st.stmt, 2, until) != SQLITE_OK)
    return Fail(store);
  return LoadCallsOf(store, st, calls);
}

int SqliteLoadCard(SqliteStore *store, int64_t id, std::string *card) { return LoadData(store, kCards, id, card); }

int SqliteLoadPartial(SqliteStore *store, int64_t id, std::string *data) {
  return LoadData(store, kPartials, id, data);
}

int SqliteBackupStore(SqliteStore *store, const std::string &to) {
  const std::string copying = to + ".new";
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    store->error = to + " exists; a backup never replaces a file";
    return -1;
  }
  // Made here, so that a file of that name is never taken over.
  int fd = open(copying.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    FailOn(store, copying);
    if (errno == EEXIST) store->error += " (left by a backup that did not end? remove it first)";
    return -1;
  }
  close(fd);
  sqlite3 *copy = nullptr;
  int rc = sqlite3_open_v2(copying.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(copy, 5000);
  // One step: the whole copy in one read transaction, which the service's
  // writes go on beside under WAL.
  sqlite3_backup *backup = rc == SQLITE_OK ? sqlite3_backup_init(copy, "main", store->db, "main") : nullptr;
  if (backup) {
    int stepped = sqlite3_backup_step(backup, -1);
    rc = sqlite3_backup_finish(backup);   // the step's error, but for a lock, and its message in copy
    if (rc == SQLITE_OK && stepped != SQLITE_DONE) rc = stepped;
  } else if (rc == SQLITE_OK) {
    rc = sqlite3_errcode(copy);
  }
  if (rc != SQLITE_OK)
    store->error = copying + ": " + (copy && sqlite3_errcode(copy) ? sqlite3_errmsg(copy) : sqlite3_errstr(rc));
  if (sqlite3_close(copy) != SQLITE_OK && rc == SQLITE_OK) {
    store->error = copying + ": " + sqlite3_errmsg(copy);
    rc = SQLITE_ERROR;
  }
  if (rc != SQLITE_OK) {
    unlink(copying.c_str());
    return -1;
  }
  // A file made at to meanwhile stays; the copy goes, so that a backup
  // leaves a whole copy or nothing.
  if (renameat2(AT_FDCWD, copying.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    FailOn(store, to);
    unlink(copying.c_str());
    return -1;
  }
  // The rename lasts once the folder is written.
  std::string folder = std::filesystem::path(to).parent_path().string();
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    FailOn(store, folder);
    if (dir >= 0) close(dir);
    return -1;
  }
  close(dir);
  return 0;
}

const char *SqliteStoreError(const SqliteStore *store) { return store->error.c_str(); }

}   // namespace service
