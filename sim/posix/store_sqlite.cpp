// The service's store in SQLite. A call is one row of calls; a complete
// call's card is one row of cards and a partial call's data one row of
// partials, written in the same transaction as the call, so a card is there
// whole or not at all. Every statement is a constant with bound parameters.
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
    "  call INTEGER PRIMARY KEY REFERENCES calls(id), data BLOB NOT NULL);";

// The columns of the store's tables, in their order.
const struct {
  const char *table;
  const char *columns;
} kColumns[] = {
    {"calls", "id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended, outcome, hung_up"},
    {"cards", "call, text"},
    {"partials", "call, data"},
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

int InsertData(Store *store, int64_t id, const CallRecord &call) {
  Statement st;
  if (Prepare(store,
              call.outcome == Outcome::kComplete ? "INSERT INTO cards (call, text) VALUES (?, ?)"
                                                 : "INSERT INTO partials (call, data) VALUES (?, ?)",
              &st))
    return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK ||
      !BindBytes(st.stmt, 2, call.data, true) || sqlite3_step(st.stmt) != SQLITE_DONE)
    return Fail(store);
  return 0;
}

int LoadData(Store *store, const char *sql, int64_t id, std::string *out) {
  Statement st;
  if (Prepare(store, sql, &st)) return -1;
  if (sqlite3_bind_int64(st.stmt, 1, id) != SQLITE_OK) return Fail(store);
  switch (sqlite3_step(st.stmt)) {
    case SQLITE_ROW:
      *out = ColumnBytes(st.stmt, 0);
      return 0;
    case SQLITE_DONE:
      return 1;
    default:
      return Fail(store);
  }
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
    Statement cards, partials;
    if (Prepare(store, "DELETE FROM cards WHERE call = ?", &cards) ||
        Prepare(store, "DELETE FROM partials WHERE call = ?", &partials))
      return -1;
    for (sqlite3_stmt *s : {cards.stmt, partials.stmt})
      if (sqlite3_bind_int64(s, 1, id) != SQLITE_OK || sqlite3_step(s) != SQLITE_DONE) return Fail(store);
    return WriteCall(store, id, now) || InsertData(store, id, now);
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

int LoadCard(Store *store, int64_t id, std::string *card) {
  return LoadData(store, "SELECT text FROM cards WHERE call = ?", id, card);
}

int LoadPartial(Store *store, int64_t id, std::string *data) {
  return LoadData(store, "SELECT data FROM partials WHERE call = ?", id, data);
}

const char *StoreError(const Store *store) { return store->error.c_str(); }

}  // namespace sim
