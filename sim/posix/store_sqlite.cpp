// The service's store in SQLite. A call is one row of calls; a complete
// call's card is one row of cards and a partial call's data one row of
// partials, written in the same transaction as the call, so a card is there
// whole or not at all. A call kept as it goes adds each stretch of its card
// as a row of pieces, after the data its row of cards or partials holds,
// until the call's end writes its data whole again. Every statement is a
// constant with bound parameters.
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store.h"

namespace sim {

struct Store {
  sqlite3 *db = nullptr;
  std::string error;
};

namespace {

// WAL lets readers list the calls while a service writes, and a writer
// killed midway leaves every committed transaction readable.
const char kSchema[] =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS calls ("
    "  id INTEGER PRIMARY KEY,"
    "  customer TEXT NOT NULL, protocol INTEGER NOT NULL, blocksize INTEGER NOT NULL,"
    "  version TEXT NOT NULL, bytes INTEGER NOT NULL, blocks INTEGER NOT NULL,"
    "  naks INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER NOT NULL,"
    "  outcome TEXT NOT NULL CHECK (outcome IN ('complete', 'partial')),"
    "  hung_up INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cards ("
    "  call INTEGER PRIMARY KEY REFERENCES calls(id), text BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS partials ("
    "  call INTEGER PRIMARY KEY REFERENCES calls(id), data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pieces ("
    "  call INTEGER NOT NULL REFERENCES calls(id), offset INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY (call, offset));";

// The columns of the store's tables, in their order.
const struct {
  const char *table;
  const char *columns;
} kColumns[] = {
    {"calls", "id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended, outcome, hung_up"},
    {"cards", "call, text"},
    {"partials", "call, data"},
    {"pieces", "call, offset, data"},
};

int Fail(Store *store) {
  store->error = sqlite3_errmsg(store->db);
  return -1;
}

int Exec(Store *store, const char *sql) {
  return sqlite3_exec(store->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : Fail(store);
}

// A statement that finalises itself.
struct Statement {
  sqlite3_stmt *stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

int Prepare(Store *store, const char *sql, Statement *st) {
  return sqlite3_prepare_v2(store->db, sql, -1, &st->stmt, nullptr) == SQLITE_OK ? 0 : Fail(store);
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
int WriteCall(Store *store, int64_t id, const CallRecord &call) {
  Statement st;
  if (Prepare(store,
              id ? "UPDATE calls SET customer = ?, protocol = ?, blocksize = ?, version = ?, bytes = ?,"
                   " blocks = ?, naks = ?, started = ?, ended = ?, outcome = ?, hung_up = ? WHERE id = ?"
                 : "INSERT INTO calls (customer, protocol, blocksize, version, bytes, blocks, naks,"
                   " started, ended, outcome, hung_up) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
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
               sqlite3_bind_int(s, 11, call.hungUp ? 1 : 0) == SQLITE_OK &&
               (!id || sqlite3_bind_int64(s, 12, id) == SQLITE_OK);
  if (!bound || sqlite3_step(s) != SQLITE_DONE) return Fail(store);
  if (id && sqlite3_changes(store->db) != 1) {
    store->error = "no such call";
    return -1;
  }
  return 0;
}

// Runs the writes of fn in one transaction, rolled back when one fails.
template <typename Fn>
int Transaction(Store *store, Fn fn) {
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
} kCards = {
    "INSERT INTO cards (call, text) VALUES (?, ?)",
    "SELECT text FROM cards WHERE call = ?",
    "UPDATE cards SET text = ? WHERE call = ?",
    "INSERT INTO cards (call, text) SELECT call, data FROM partials WHERE call = ?",
    "DELETE FROM partials WHERE call = ?",
}, kPartials = {
    "INSERT INTO partials (call, data) VALUES (?, ?)",
    "SELECT data FROM partials WHERE call = ?",
    "UPDATE partials SET data = ? WHERE call = ?",
    "INSERT INTO partials (call, data) SELECT call, text FROM cards WHERE call = ?",
    "DELETE FROM cards WHERE call = ?",
};

const DataTable &TableOf(Outcome outcome) { return outcome == Outcome::kComplete ? kCards : kPartials; }

// Runs a statement whose one parameter is the call's id.
int ForCall(Store *store, const char *sql, int64_t id) {
  Statement st;
  if (Prepare(store, sql, &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK || sqlite3_step(st.stmt) != SQLITE_DONE) return Fail(store);
  return 0;
}

int InsertData(Store *store, int64_t id, const CallRecord &call) {
  Statement st;
  if (Prepare(store, TableOf(call.outcome).insert, &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK ||
      !BindBytes(st.stmt, 2, call.data, true) || sqlite3_step(st.stmt) != SQLITE_DONE)
    return Fail(store);
  return 0;
}

// The call's data in table: its row, then the pieces kept after it, in
// order. Answers 0, 1 when the call has no row there, or -1.
int ReadData(Store *store, const DataTable &table, int64_t id, std::string *out) {
  Statement row, pieces;
  if (Prepare(store, table.load, &row) ||
      Prepare(store, "SELECT data FROM pieces WHERE call = ? ORDER BY offset", &pieces))
    return -1;
  if (sqlite3_bind_int64(row.stmt, 1, id) != SQLITE_OK || sqlite3_bind_int64(pieces.stmt, 1, id) != SQLITE_OK)
    return Fail(store);
  switch (sqlite3_step(row.stmt)) {
    case SQLITE_ROW:
      break;
    case SQLITE_DONE:
      return 1;
    default:
      return Fail(store);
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
int LoadData(Store *store, const DataTable &table, int64_t id, std::string *out) {
  if (Exec(store, "BEGIN")) return -1;
  int rc = ReadData(store, table, id, out);
  std::string reason = store->error;
  if (Exec(store, "COMMIT")) return -1;
  store->error = reason;
  return rc;
}

// How many bytes of data the store holds of the call.
int StoredBytes(Store *store, int64_t id, int64_t *bytes) {
  Statement st;
  if (Prepare(store, "SELECT bytes FROM calls WHERE id = ?", &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK) return Fail(store);
  switch (sqlite3_step(st.stmt)) {
    case SQLITE_ROW:
      *bytes = sqlite3_column_int64(st.stmt, 0);
      return 0;
    case SQLITE_DONE:
      store->error = "no such call";
      return -1;
    default:
      return Fail(store);
  }
}

// Adds the call's data from offset on as one piece.
int InsertPiece(Store *store, int64_t id, const std::string &data, int64_t offset) {
  Statement st;
  if (Prepare(store, "INSERT INTO pieces (call, offset, data) VALUES (?, ?, ?)", &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK || sqlite3_bind_int64(st.stmt, 2, offset) != SQLITE_OK ||
      sqlite3_bind_blob(st.stmt, 3, data.data() + offset, static_cast<int>(data.size() - static_cast<size_t>(offset)),
                        SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_step(st.stmt) != SQLITE_DONE)
    return Fail(store);
  return 0;
}

// A file whose table of one of the store's names has other columns is
// another program's (every call would be dropped): refused before anything
// is written to it, with the table and its columns named.
int CheckTables(Store *store) {
  for (const auto &t : kColumns) {
    Statement st;
    if (Prepare(store, "SELECT name FROM pragma_table_info(?)", &st)) return -1;
    if (sqlite3_bind_text(st.stmt, 1, t.table, -1, SQLITE_STATIC) != SQLITE_OK) return Fail(store);
    std::string columns;
    int step;
    while ((step = sqlite3_step(st.stmt)) == SQLITE_ROW)
      columns += (columns.empty() ? "" : ", ") + ColumnBytes(st.stmt, 0);
    if (step != SQLITE_DONE) return Fail(store);
    if (!columns.empty() && columns != t.columns) {
      store->error = std::string("not a store of the service: its table ") + t.table + " has the columns (" + columns +
                     "), not (" + t.columns + ")";
      return -1;
    }
  }
  return 0;
}

}  // namespace

std::string DefaultStorePath() {
  const char *data = std::getenv("XDG_DATA_HOME");
  // The base directory rules take only an absolute XDG_DATA_HOME.
  if (data && data[0] == '/') return std::string(data) + "/korvel/service.db";
  const char *home = std::getenv("HOME");
  if (!home || !home[0]) {
    const passwd *user = getpwuid(getuid());
    home = user ? user->pw_dir : "";
  }
  return std::string(home) + "/.local/share/korvel/service.db";
}

Store *OpenStore(const std::string &path, std::string *error) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  Store *store = new Store;
  if (sqlite3_open_v2(path.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(store->db, 5000) != SQLITE_OK || CheckTables(store) || Exec(store, kSchema)) {
    *error = !store->db ? "out of memory" : !store->error.empty() ? store->error : sqlite3_errmsg(store->db);
    if (ec) *error += " (" + folder.string() + ": " + ec.message() + ")";
    CloseStore(store);
    return nullptr;
  }
  return store;
}

void CloseStore(Store *store) {
  if (!store) return;
  sqlite3_close(store->db);
  delete store;
}

int SaveCall(Store *store, const CallRecord &call) {
  if (call.outcome == Outcome::kOpen) {
    store->error = "the call has not ended";
    return -1;
  }
  return Transaction(store, [&]() -> int {
    return WriteCall(store, 0, call) || InsertData(store, sqlite3_last_insert_rowid(store->db), call);
  });
}

int64_t OpenCall(Store *store, const CallRecord &call) {
  CallRecord begun = call;
  begun.outcome = Outcome::kPartial;
  int64_t id = 0;
  int rc = Transaction(store, [&]() -> int {
    if (WriteCall(store, 0, begun)) return -1;
    id = sqlite3_last_insert_rowid(store->db);
    return InsertData(store, id, begun);
  });
  return rc ? -1 : id;
}

int UpdateCall(Store *store, int64_t id, const CallRecord &call) {
  CallRecord now = call;
  if (now.outcome == Outcome::kOpen) now.outcome = Outcome::kPartial;
  return Transaction(store, [&]() -> int {
    return ForCall(store, "DELETE FROM cards WHERE call = ?", id) ||
           ForCall(store, "DELETE FROM partials WHERE call = ?", id) ||
           ForCall(store, "DELETE FROM pieces WHERE call = ?", id) || WriteCall(store, id, now) ||
           InsertData(store, id, now);
  });
}

int KeepCardSoFar(Store *store, int64_t id, const CallRecord &call) {
  const DataTable &table = TableOf(call.outcome);
  return Transaction(store, [&]() -> int {
    int64_t have = 0;
    if (StoredBytes(store, id, &have)) return -1;
    if (have > static_cast<int64_t>(call.data.size())) {
      store->error = "the call has less data than the store holds of it";
      return -1;
    }
    // The row moves only when the outcome changed, the first time from the
    // empty partial data of a call just begun.
    if (ForCall(store, table.takeOver, id) || ForCall(store, table.dropOther, id)) return -1;
    if (have < static_cast<int64_t>(call.data.size()) && InsertPiece(store, id, call.data, have)) return -1;
    return WriteCall(store, id, call);
  });
}

int FoldPieces(Store *store) {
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
      Statement st;
      if (Prepare(store, table.rewrite, &st)) return -1;
      if (!BindBytes(st.stmt, 1, data, true) || sqlite3_bind_int64(st.stmt, 2, id) != SQLITE_OK ||
          sqlite3_step(st.stmt) != SQLITE_DONE)
        return Fail(store);
      if (ForCall(store, "DELETE FROM pieces WHERE call = ?", id)) return -1;
    }
    return 0;
  });
}

int LoadCalls(Store *store, std::vector<StoredCall> *calls) {
  Statement st;
  if (Prepare(store,
              "SELECT id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended,"
              " outcome, hung_up FROM calls ORDER BY id",
              &st))
    return -1;
  calls->clear();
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
    calls->push_back(std::move(call));
  }
  return step == SQLITE_DONE ? 0 : Fail(store);
}

int LoadCard(Store *store, int64_t id, std::string *card) { return LoadData(store, kCards, id, card); }

int LoadPartial(Store *store, int64_t id, std::string *data) { return LoadData(store, kPartials, id, data); }

const char *StoreError(const Store *store) { return store->error.c_str(); }

}  // namespace sim
