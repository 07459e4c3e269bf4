// The store that a name chooses: a SQLite file, or a database on a
// PostgreSQL server (in a build with PostgreSQL). Each backend is one table
// of its functions over its own handle, and every operation of store.h goes
// through the table of the store it holds; the reason of the last -1 is
// kept here, so that a refusal of this file's own reads as the backends' do.
#include "service/store/store.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/store/store_sqlite.h"
#if KORVEL_WITH_POSTGRES
#include "service/store/store_postgres.h"
#endif

namespace service {

namespace {

// A store's operations over its handle, as store.h defines them.
struct Backend {
  // Each function gets the handle as void * and casts it back to its own backend's type, so a
  // handle may only be passed to the table it was opened with.
  void (*close)(void *store);
  // Asked by Answered right after an operation answers below 0.
  const char *(*error)(const void *store);
  int (*backup)(void *store, const std::string &to);   // nullptr: the store is copied by its own tools
  int (*foldPieces)(void *store);
  int (*saveCall)(void *store, const CallRecord &call);
  int64_t (*openCall)(void *store, const CallRecord &call);
  int (*updateCall)(void *store, int64_t id, const CallRecord &call);
  int (*keepCardSoFar)(void *store, int64_t id, const CallRecord &call);
  int (*loadCalls)(void *store, std::vector<StoredCall> *calls);
  int (*loadCallsStarted)(void *store, int64_t from, int64_t until, std::vector<StoredCall> *calls);
  int (*loadCard)(void *store, int64_t id, std::string *card);
  int (*loadPartial)(void *store, int64_t id, std::string *data);
  int (*writeCalls)(void *store, std::vector<CallWrite> *writes);
  uint64_t (*roundTrips)(const void *store);
  bool opensInGroup;   // its writeCalls gives the writes of a call the row its open in the group made
  // ids given, or (ids null) the calls started before `before`.
  int (*forget)(void *store, const std::vector<int64_t> *ids, int64_t before, std::vector<int64_t> *forgotten);
};

// The table of the backend whose functions are named Prefix...(Handle *).
#define KORVEL_BACKEND(Prefix, Handle, backup, opensInGroup)                                                          \
  Backend {                                                                                                           \
    [](void *s) { Prefix##CloseStore(static_cast<Handle *>(s)); },                                                    \
        [](const void *s) { return Prefix##StoreError(static_cast<const Handle *>(s)); }, backup,                     \
        [](void *s) { return Prefix##FoldPieces(static_cast<Handle *>(s)); },                                         \
        [](void *s, const CallRecord &c) { return Prefix##SaveCall(static_cast<Handle *>(s), c); },                   \
        [](void *s, const CallRecord &c) { return Prefix##OpenCall(static_cast<Handle *>(s), c); },                   \
        [](void *s, int64_t id, const CallRecord &c) { return Prefix##UpdateCall(static_cast<Handle *>(s), id, c); }, \
        [](void *s, int64_t id, const CallRecord &c) {                                                                \
          return Prefix##KeepCardSoFar(static_cast<Handle *>(s), id, c);                                              \
        },                                                                                                            \
        [](void *s, std::vector<StoredCall> *calls) { return Prefix##LoadCalls(static_cast<Handle *>(s), calls); },   \
        [](void *s, int64_t from, int64_t until, std::vector<StoredCall> *calls) {                                    \
          return Prefix##LoadCallsStarted(static_cast<Handle *>(s), from, until, calls);                              \
        },                                                                                                            \
        [](void *s, int64_t id, std::string *card) { return Prefix##LoadCard(static_cast<Handle *>(s), id, card); },  \
        [](void *s, int64_t id, std::string *data) {                                                                  \
          return Prefix##LoadPartial(static_cast<Handle *>(s), id, data);                                             \
        },                                                                                                            \
        [](void *s, std::vector<CallWrite> *w) { return Prefix##WriteCalls(static_cast<Handle *>(s), w); },           \
        [](const void *s) { return Prefix##RoundTrips(static_cast<const Handle *>(s)); }, opensInGroup,               \
        [](void *s, const std::vector<int64_t> *ids, int64_t before, std::vector<int64_t> *forgotten) {               \
          return Prefix##Forget(static_cast<Handle *>(s), ids, before, forgotten);                                    \
        },                                                                                                            \
  }

// A lambda that captures nothing converts to the plain function pointer the table holds. The true
// lets WriteCalls pass on a group whole, with writes that name their call only by opener.
const Backend kSqlite = KORVEL_BACKEND(
    Sqlite, SqliteStore,
    [](void *s, const std::string &to) { return SqliteBackupStore(static_cast<SqliteStore *>(s), to); }, true);
#if KORVEL_WITH_POSTGRES
// The nullptr makes BackupStore refuse with its own reason, and the false sends a group with
// openers through WriteInTwo.
const Backend kPostgres = KORVEL_BACKEND(Pg, PgStore, nullptr, false);
#endif

}   // namespace

// Pairs a handle with the table that understands it; Opened sets both together and nothing here
// changes them afterwards.
struct Store {
  const Backend *backend;
  void *handle;
  // Overwritten by the next failure but not cleared by a success, so it means something only after
  // an answer of -1.
  std::string error;
};

namespace {

// Keeps the backend's reason of a failure (an answer below 0).
template <typename Answer>
Answer Answered(Store *store, Answer rc) {
  // Only answers below 0 count as failures: the 1 of LoadCard or ForgetCalls passes through and
  // leaves the last reason as it was. The text is copied, so it no longer depends on the backend's
  // own buffer.
  if (rc < 0) store->error = store->backend->error(store->handle);
  return rc;
}

// A null handle means the backend's open failed; no Store is made then, and the caller has only
// *error to go by.
Store *Opened(const Backend &backend, void *handle) { return handle ? new Store{&backend, handle, {}} : nullptr; }

}   // namespace

std::string DefaultStorePath() {
  const char *data = std::getenv("XDG_DATA_HOME");
  // The base directory rules take only an absolute XDG_DATA_HOME.
  if (data && data[0] == '/') return std::string(data) + "/korvel/service.db";
  // An unset or empty HOME falls back to the home folder in the user database. With neither, the
  // path starts at the root, as /.local/share/korvel/service.db.
  const char *home = std::getenv("HOME");
  if (!home || !home[0]) {
    const passwd *user = getpwuid(getuid());
    // pw_dir points into storage that a later getpwuid may reuse; it is copied into the result
    // before this function returns.
    home = user ? user->pw_dir : "";
  }
  return std::string(home) + "/.local/share/korvel/service.db";
}

// rfind from position 0 can match only at the start, so it is a prefix test that does not search
// the rest of the name.
bool StoreOnServer(const std::string &name) {
  if (name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0) return true;
  // libpq's keyword form begins with a keyword and "=": a path never does
  // unless a folder of it is so named, and then "./" before it tells.
  size_t at = name.find_first_not_of(" \t\n");
  // For an empty or blank name at is npos, the loop does not run, and end == at answers false:
  // such a name counts as a path.
  size_t end = at;
  while (end < name.size() && (std::isalpha(static_cast<unsigned char>(name[end])) || name[end] == '_')) ++end;
  if (end == at) return false;
  // Blanks may stand before the "=". In "host = /run" the word ends at 4 and the next character
  // that is not blank is the "=" at 5, so it is a server. "data/calls.db" stops at "/", and
  // "calls" has nothing after the word, so both are paths.
  end = name.find_first_not_of(" \t\n", end);
  return end != std::string::npos && name[end] == '=';
}

#if KORVEL_WITH_POSTGRES
std::string StoreName(const std::string &name) { return StoreOnServer(name) ? PgStoreName(name) : name; }

// The test for a server comes first, so that a file's path is not parsed as a connection string.
const char *PasswordOnCommandLine(const std::string &name) {
  if (!StoreOnServer(name) || !PgNamesPassword(name)) return nullptr;
  return "a password on the command line is seen by every user of the machine: put it in PGPASSFILE, "
         "PGPASSWORD or the service's config file";
}

// The name alone chooses the backend, and the table handed to Opened must be of the same backend
// as the open call beside it, since the handle's type is lost from here on.
Store *OpenStore(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? Opened(kPostgres, PgOpenStore(name, error))
                             : Opened(kSqlite, SqliteOpenStore(name, error));
}

Store *OpenStoreToRead(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? Opened(kPostgres, PgOpenStoreToRead(name, error))
                             : Opened(kSqlite, SqliteOpenStoreToRead(name, error));
}

// The server branch is the same as in OpenStoreToRead; only a file has a separate read-only open.
Store *OpenStoreReadOnly(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? Opened(kPostgres, PgOpenStoreToRead(name, error))
                             : Opened(kSqlite, SqliteOpenStoreReadOnly(name, error));
}
#else
namespace {

// A server's store in a build without PostgreSQL: refused, with the reason.
Store *NoServer(std::string *error) {
  *error = "this build of the service keeps its store in SQLite files only";
  return nullptr;
}

}   // namespace

// Never shown: a connection string may hold a password.
std::string StoreName(const std::string &name) { return StoreOnServer(name) ? "a PostgreSQL database" : name; }

const char *PasswordOnCommandLine(const std::string &) { return nullptr; }

Store *OpenStore(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? NoServer(error) : Opened(kSqlite, SqliteOpenStore(name, error));
}

Store *OpenStoreToRead(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? NoServer(error) : Opened(kSqlite, SqliteOpenStoreToRead(name, error));
}

Store *OpenStoreReadOnly(const std::string &name, std::string *error) {
  return StoreOnServer(name) ? NoServer(error) : Opened(kSqlite, SqliteOpenStoreReadOnly(name, error));
}
#endif

int CheckStore(const std::string &name, std::string *found, std::string *error) {
  int version = 0;
#if KORVEL_WITH_POSTGRES
  int rc = StoreOnServer(name) ? PgCheckStore(name, &version, error) : SqliteCheckStore(name, &version, error);
#else
  // The comma runs NoServer for the reason it writes to *error, drops its nullptr and gives -1, so
  // the refusal reads the same as that of an open.
  int rc = StoreOnServer(name) ? (NoServer(error), -1) : SqliteCheckStore(name, &version, error);
#endif
  // On a refusal *found is left as it was and *error holds the reason.
  if (rc) return -1;
  // With kSchemaVersion 3, a version of -1 reads as not there yet, 0 as no tables, and 2 as
  // "tables of version 2, which a start brings up to 3". The last case prints the current version
  // without looking at the one found, so it relies on the backend's check having refused anything
  // newer.
  const std::string now = std::to_string(kSchemaVersion);
  *found = version < 0    ? "not there yet: a start makes it"
           : version == 0 ? "no tables yet: a start makes them, of version " + now
           : version < kSchemaVersion
               ? "tables of version " + std::to_string(version) + ", which a start brings up to " + now
               : "tables of version " + now;
  return 0;
}

// The backend closes its handle first, while the Store that holds the table and the handle still
// exists. A null store is passed over, so a failed open needs no test before this.
void CloseStore(Store *store) {
  if (!store) return;
  store->backend->close(store->handle);
  delete store;
}

int BackupStore(Store *store, const std::string &to) {
  // The reason is set here directly, because no backend function ran and Answered would fetch an
  // unrelated one.
  if (!store->backend->backup) {
    store->error = "a store on a PostgreSQL server is copied with pg_dump";
    return -1;
  }
  return Answered(store, store->backend->backup(store->handle, to));
}

int FoldPieces(Store *store) { return Answered(store, store->backend->foldPieces(store->handle)); }

int SaveCall(Store *store, const CallRecord &call) {
  return Answered(store, store->backend->saveCall(store->handle, call));
}

// The answer is a row id of 64 bits; Answered is a template so that it passes through without
// being narrowed to int.
int64_t OpenCall(Store *store, const CallRecord &call) {
  return Answered(store, store->backend->openCall(store->handle, call));
}

int UpdateCall(Store *store, int64_t id, const CallRecord &call) {
  return Answered(store, store->backend->updateCall(store->handle, id, call));
}

int KeepCardSoFar(Store *store, int64_t id, const CallRecord &call) {
  return Answered(store, store->backend->keepCardSoFar(store->handle, id, call));
}

int LoadCalls(Store *store, std::vector<StoredCall> *calls) {
  return Answered(store, store->backend->loadCalls(store->handle, calls));
}

int LoadCallsStarted(Store *store, int64_t from, int64_t until, std::vector<StoredCall> *calls) {
  return Answered(store, store->backend->loadCallsStarted(store->handle, from, until, calls));
}

// An answer of 1, for a call without a card, is not a failure and leaves StoreError unchanged.
int LoadCard(Store *store, int64_t id, std::string *card) {
  return Answered(store, store->backend->loadCard(store->handle, id, card));
}

int LoadPartial(Store *store, int64_t id, std::string *data) {
  return Answered(store, store->backend->loadPartial(store->handle, id, data));
}

namespace {

// The writes of calls opened in the group, for a backend that needs each
// row known before a write names it: first the rest, then these, with the
// rows the first made. Answers as WriteCalls.
int WriteInTwo(Store *store, std::vector<CallWrite> *writes) {
  // The writes are moved out into two groups, and knownAt and openedAt remember the place of each,
  // so that every one can go back to its own index.
  std::vector<CallWrite> known, opened;
  std::vector<size_t> knownAt, openedAt;
  for (size_t i = 0; i < writes->size(); ++i) {
    // A write waits only when it has no id and names an opener. Of an open at 0, a keep with
    // opener 0 at 1 and an update of id 7 at 2, the first and last are known and the keep waits. A
    // write that already has an id need not wait, whatever its opener.
    bool waits = (*writes)[i].id < 0 && (*writes)[i].opener >= 0;
    (waits ? opened : known).push_back(std::move((*writes)[i]));
    (waits ? openedAt : knownAt).push_back(i);
  }
  int first = Answered(store, store->backend->writeCalls(store->handle, &known));
  // This must come before the loop over opened: until the known writes are back in place, the
  // slots that opener points to are moved-from and hold neither the new id nor the result.
  for (size_t i = 0; i < known.size(); ++i) (*writes)[knownAt[i]] = std::move(known[i]);
  std::vector<CallWrite> now;
  std::vector<size_t> nowAt;
  for (size_t i = 0; i < opened.size(); ++i) {
    CallWrite &w = opened[i];
    // opener is an index into the caller's whole group, not into known, so it is looked up in
    // *writes.
    const CallWrite &open = (*writes)[static_cast<size_t>(w.opener)];
    if (open.rc == 0) {
      // The row made by the first transaction becomes the write's id, so the backend sees an
      // ordinary write of a known call.
      w.id = open.id;
      now.push_back(std::move(w));
      nowAt.push_back(openedAt[i]);
    } else {
      // The call's open was not taken, so this write has no row to go to. It is marked failed with
      // the open's reason and put back without reaching the backend or being counted.
      w.rc = -1;
      w.error = "the call has no row in the store: " + open.error;
      (*writes)[openedAt[i]] = std::move(w);
    }
  }
  // When no write is left for it, the second transaction is skipped. If it runs and fails, the
  // first one stays committed.
  int second = now.empty() ? 0 : Answered(store, store->backend->writeCalls(store->handle, &now));
  for (size_t i = 0; i < now.size(); ++i) (*writes)[nowAt[i]] = std::move(now[i]);
  // -1 means that nothing at all was taken: the first transaction failed and the second took
  // nothing.
  if (first < 0 && second <= 0) return -1;
  // A failed half counts as 0: 2 and 1 give 3, while 2 and -1 give 2. In the latter case the
  // answer is no failure, and only the rc of each write shows which were lost.
  return std::max(first, 0) + std::max(second, 0);
}

}   // namespace

int WriteCalls(Store *store, std::vector<CallWrite> *writes) {
  // One write with an opener is enough to split the group on a backend that cannot resolve openers
  // itself; without any, both backends get the group as it is, in one call.
  bool opensInGroup = std::any_of(writes->begin(), writes->end(), [](const CallWrite &w) { return w.opener >= 0; });
  if (opensInGroup && !store->backend->opensInGroup) return WriteInTwo(store, writes);
  return Answered(store, store->backend->writeCalls(store->handle, writes));
}

// The address of ids is never null, so even an empty list selects by id, and the 0 passed for
// before plays no part.
int ForgetCalls(Store *store, const std::vector<int64_t> &ids, std::vector<int64_t> *forgotten) {
  return Answered(store, store->backend->forget(store->handle, &ids, 0, forgotten));
}

// The null list is what tells the backend to choose by start time.
int ForgetCallsBefore(Store *store, int64_t before, std::vector<int64_t> *forgotten) {
  return Answered(store, store->backend->forget(store->handle, nullptr, before, forgotten));
}

// A count without a sign has no value below 0 to mark a failure, so it does not go through
// Answered.
uint64_t StoreRoundTrips(const Store *store) { return store->backend->roundTrips(store->handle); }

// The pointer is into the store's own string: it holds until the next failure replaces the reason
// or CloseStore deletes the store, so copy the text to keep it longer.
const char *StoreError(const Store *store) { return store->error.c_str(); }

}   // namespace service
