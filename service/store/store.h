// The store of the registration service: every finished call in a
// database, with the card of each complete call in a table of cards and the
// data of each partial call in a table of its own, so that partial data is
// never read as a card. Native build only; the service knows nothing of it
// and whoever runs the service saves its calls (RegistrationService::
// OnCallEnded). The database carries the version of its tables, and a store
// of an older version is brought up to this one when a service opens it.
//
// The database is a SQLite file of the service's own (a path), or one on a
// PostgreSQL server that several services share (a connection string); the
// name given chooses, and the operations below are the same on both.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/registration_service.h"
#include "service/wall_clock.h"   // WallClockMs, as the calls stored are timed

namespace service {

// The version of the store's tables, one for both stores.
constexpr int kSchemaVersion = 3;

struct Store;   // an open database

// A call as stored: its record without data or exchanges (record.data is
// empty; LoadCard or LoadPartial give it) and the size of that data.
struct StoredCall {
  int64_t id;
  CallRecord record;
  int64_t bytes;
};

// Where the tools keep the database: $XDG_DATA_HOME/korvel/service.db, or
// ~/.local/share/korvel/service.db.
std::string DefaultStorePath();

// Whether name is a store on a PostgreSQL server: a URI
// ("postgresql://host/db", "postgres://...") or a string of libpq's
// keywords ("host=/run/postgresql dbname=korvel"). Anything else is the
// path of a SQLite file.
bool StoreOnServer(const std::string &name);
// The name as a log or a message may show it: a path as it is, a
// connection string without its password.
std::string StoreName(const std::string &name);
// A command line's --db that names a password, which every user of the
// machine could read from the process list, is refused with this reason;
// the password belongs in PGPASSFILE, PGPASSWORD or the service's config
// file. Answers nullptr when the name holds none.
const char *PasswordOnCommandLine(const std::string &name);

// Opens the database that name gives, creating the file, its tables and
// its folder as needed, and bringing a store of an older version up to this
// one in one transaction. Answers nullptr on failure, with the reason in
// *error (never with a password in it); tables of the store's names with
// other columns, or a store of a version newer than this program knows, are
// refused and left unchanged. On a server the password comes from PGPASSWORD, the
// password file ($PGPASSFILE, ~/.pgpass) or the string; a connection lost
// later makes each operation answer -1 until one connects again (tries come
// at most once per interval, which doubles from 100 ms to 5 s).
Store *OpenStore(const std::string &name, std::string *error);
// Opens the store only to read it, for an operator's look or a backup:
// nothing is created or changed, a file of an older version stays so (what
// it lacks reads as empty or 0), and a store OpenStore refuses is refused
// alike; so is a database on a server without the store's tables.
Store *OpenStoreToRead(const std::string &name, std::string *error);
// Opens the store so that this connection can never write: a file opened
// read-only (its log's files may still be made beside it, as readers of a
// WAL file need them), a server's database as OpenStoreToRead does, where
// the role it logs in as is what keeps it from writing. For a process that
// only shows the store, such as the web console.
Store *OpenStoreReadOnly(const std::string &name, std::string *error);
void CloseStore(Store *store);
// For a check of a service's settings: whether OpenStore would open the
// store that name gives, with nothing made or changed (a file that is not
// there must be makeable; a server is connected to). Answers 0 with what
// is there in *found ("tables of version 3"), or -1 with why in *error, as
// OpenStore would refuse it.
int CheckStore(const std::string &name, std::string *found, std::string *error);
// Copies a store in a file as one snapshot, taken while its service goes on
// writing: every call committed before the copy began is in it. The copy
// is written as `to` with ".new" added, then renamed to `to`; a file at
// either name is never replaced. A store on a server is refused: its own
// tools (pg_dump) copy it. Answers 0 or -1 (StoreError says why).
int BackupStore(Store *store, const std::string &to);
// For a service that has just opened its store: the calls it finds kept in
// pieces (KeepCardSoFar) were left by a service that is gone, and each gets
// its card or partial data whole again, so that the tables read with SQL
// are whole. A file has one service; on a server, where several share the
// store, a call that a live service is keeping is left to it. A store
// opened only to read is left as it is. Answers 0 or -1.
int FoldPieces(Store *store);

// Saves a finished call and its card or partial data at once. Answers 0, or
// -1 (a call still open is refused; StoreError says why).
int SaveCall(Store *store, const CallRecord &call);
// For a service that keeps each call as it goes, so that one killed midway
// leaves the call partial: OpenCall saves a call that has just begun, as
// partial, and answers its id (or -1); UpdateCall saves the call as it now
// stands under that id, with its card or its partial data, in one
// transaction (a call still open is saved as partial). Answers 0 or -1.
int64_t OpenCall(Store *store, const CallRecord &call);
int UpdateCall(Store *store, int64_t id, const CallRecord &call);
// Saves the call under that id as it now stands while it goes on, at the
// cost of what its data gained since the store last had it (a call's data
// only ever grows at its end): that stretch becomes a piece after what the
// store holds, in one transaction with the call. Until UpdateCall saves the
// call again, LoadCard and LoadPartial answer its data joined with its
// pieces. Answers 0 or -1.
int KeepCardSoFar(Store *store, int64_t id, const CallRecord &call);
// A write of a call while it goes on, for WriteCalls: what OpenCall,
// KeepCardSoFar or UpdateCall would write of call, under id (set by an open).
enum class CallWriteKind { kOpen, kKeep, kUpdate };
struct CallWrite {
  CallWriteKind kind;
  int64_t id = -1;   // the call's row; an open's is set once it is written
  int opener = -1;   // with no id: the open in the same group whose row this is
  CallRecord call;
  int rc = 0;          // 0, or -1 when this write was not taken
  std::string error;   // why, when rc is -1
};
// Writes each of the writes as its operation would, in their order, in one
// transaction with one sync to disk for all of them: whatever is answered
// 0 is durable once this returns. A write that fails changes nothing and
// the others go on without it; so do the later writes of a call whose open
// failed. On a server, a group with writes of calls it opens is written in
// two transactions: its opens and the writes of calls known before, then
// those. Answers the number of writes taken, or -1 when the transaction
// failed and none was (every rc -1, StoreError says why).
int WriteCalls(Store *store, std::vector<CallWrite> *writes);
// How many times this store waited for its database to answer: the round
// trips to a server, 0 for a file.
uint64_t StoreRoundTrips(const Store *store);

// Removes calls and all of them (row, card, partial data, pieces), so that
// no copy is left in the store's files: in a file, what is deleted is
// overwritten and the log emptied once no reader needs it; on a server the
// rows are deleted, and their old versions stay in the table's files until
// VACUUM reclaims them. ForgetCalls takes the ids given (one without a call
// is passed over), ForgetCallsBefore every call that started before
// `before` (ms since 1970 UTC; a call whose start is not known is not
// before anything). *forgotten gets the ids removed. Answers 0, 1 when the
// calls are gone from the tables but a file's log still holds copies (a
// reader kept it; the next checkpoint empties it), or -1.
int ForgetCalls(Store *store, const std::vector<int64_t> &ids, std::vector<int64_t> *forgotten);
int ForgetCallsBefore(Store *store, int64_t before, std::vector<int64_t> *forgotten);
// Every call, in the order saved, with its caller and wall-clock times
// (empty and 0 in a store of a version that kept none). Answers 0 or -1.
int LoadCalls(Store *store, std::vector<StoredCall> *calls);
// The calls that started at from or later and before until (ms since 1970
// UTC), in the order saved, as LoadCalls gives them; a call whose start is
// not known started in no range. The index of the start times finds them.
// Answers 0 or -1.
int LoadCallsStarted(Store *store, int64_t from, int64_t until, std::vector<StoredCall> *calls);
// The card of a complete call, or the data of a partial one. Answer 0, 1 when
// the call has none of that kind (or there is no such call), or -1.
int LoadCard(Store *store, int64_t id, std::string *card);
int LoadPartial(Store *store, int64_t id, std::string *data);

const char *StoreError(const Store *store);   // the reason of the last -1

}   // namespace service
