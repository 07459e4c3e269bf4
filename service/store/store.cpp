// The store that a name chooses: a SQLite file, or a database on a
// PostgreSQL server. Each operation of store.h goes to the one the store
// holds, and the reason of its last -1 is kept here, so that a refusal of
// this file's own reads as the backends' do.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/store/store.h"
#include "service/store/store_postgres.h"
#include "service/store/store_sqlite.h"

namespace service {

struct Store {
  SqliteStore *sqlite = nullptr;   // one of the two
  PgStore *pg = nullptr;
  std::string error;
};

namespace {

// Keeps the backend's reason of a failure (an answer below 0).
template <typename Answer>
Answer Answered(Store *store, Answer rc) {
  if (rc < 0) store->error = store->pg ? PgStoreError(store->pg) : SqliteStoreError(store->sqlite);
  return rc;
}

Store *Opened(SqliteStore *sqlite, PgStore *pg) {
  if (!sqlite && !pg) return nullptr;
  Store *store = new Store;
  store->sqlite = sqlite;
  store->pg = pg;
  return store;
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

bool StoreOnServer(const std::string &name) {
  if (name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0) return true;
  // libpq's keyword form begins with a keyword and "=": a path never does
  // unless a folder of it is so named, and then "./" before it tells.
  size_t at = name.find_first_not_of(" \t\n");
  size_t end = at;
  while (end < name.size() && (std::isalpha(static_cast<unsigned char>(name[end])) || name[end] == '_')) ++end;
  if (end == at) return false;
  end = name.find_first_not_of(" \t\n", end);
  return end != std::string::npos && name[end] == '=';
}

std::string StoreName(const std::string &name) { return StoreOnServer(name) ? PgStoreName(name) : name; }

const char *PasswordOnCommandLine(const std::string &name) {
  if (!StoreOnServer(name) || !PgNamesPassword(name)) return nullptr;
  return "a password on the command line is seen by every user of the machine: put it in PGPASSFILE, "
         "PGPASSWORD or the service's config file";
}

Store *OpenStore(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? Opened(nullptr, PgOpenStore(name, error))
                             : Opened(SqliteOpenStore(name, error), nullptr);
}

Store *OpenStoreToRead(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? Opened(nullptr, PgOpenStoreToRead(name, error))
                             : Opened(SqliteOpenStoreToRead(name, error), nullptr);
}

void CloseStore(Store *store) {
  if (!store) return;
  PgCloseStore(store->pg);
  SqliteCloseStore(store->sqlite);
  delete store;
}

int BackupStore(Store *store, const std::string &to) {
  if (store->pg) {
    store->error = "a store on a PostgreSQL server is copied with pg_dump";
    return -1;
  }
  return Answered(store, SqliteBackupStore(store->sqlite, to));
}

int FoldPieces(Store *store) {
  return Answered(store, store->pg ? PgFoldPieces(store->pg) : SqliteFoldPieces(store->sqlite));
}

int SaveCall(Store *store, const CallRecord &call) {
  return Answered(store, store->pg ? PgSaveCall(store->pg, call) : SqliteSaveCall(store->sqlite, call));
}

int64_t OpenCall(Store *store, const CallRecord &call) {
  return Answered(store, store->pg ? PgOpenCall(store->pg, call) : SqliteOpenCall(store->sqlite, call));
}

int UpdateCall(Store *store, int64_t id, const CallRecord &call) {
  return Answered(store, store->pg ? PgUpdateCall(store->pg, id, call) : SqliteUpdateCall(store->sqlite, id, call));
}

int KeepCardSoFar(Store *store, int64_t id, const CallRecord &call) {
  return Answered(store,
                  store->pg ? PgKeepCardSoFar(store->pg, id, call) : SqliteKeepCardSoFar(store->sqlite, id, call));
}

int LoadCalls(Store *store, std::vector<StoredCall> *calls) {
  return Answered(store, store->pg ? PgLoadCalls(store->pg, calls) : SqliteLoadCalls(store->sqlite, calls));
}

int LoadCard(Store *store, int64_t id, std::string *card) {
  return Answered(store, store->pg ? PgLoadCard(store->pg, id, card) : SqliteLoadCard(store->sqlite, id, card));
}

int LoadPartial(Store *store, int64_t id, std::string *data) {
  return Answered(store, store->pg ? PgLoadPartial(store->pg, id, data) : SqliteLoadPartial(store->sqlite, id, data));
}

const char *StoreError(const Store *store) { return store->error.c_str(); }

}  // namespace service
