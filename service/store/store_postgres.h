// The store of the registration service on a PostgreSQL server that the
// services of several hosts share: the operations of store.h, each named
// with a Pg prefix and with the same contract, over libpq. Where the two
// differ it is said here: ids come from the database, so several services
// may write at once; a call being kept by a live service is never folded by
// another; and a lost connection answers -1 until a later operation has
// connected again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/registration_service.h"
#include "service/store/store.h"

namespace service {

struct PgStore;   // a connection to the database, and what it holds

// Connects with a connection string libpq takes ("postgresql://host/db",
// "host=... dbname=..."); the password comes from PGPASSWORD, the password
// file, or the string itself, and no reason given ever shows it. An empty
// database gets the store's tables, one of an older version is brought up
// to this one in one transaction (one service at a time), and one of a
// newer version is refused. Answers nullptr on failure, with the reason in
// *error.
PgStore *PgOpenStore(const std::string &conninfo, std::string *error);
// Connects only to read, for an operator's look: nothing is made or
// changed, and a database without the store's tables as this program knows
// them is refused.
PgStore *PgOpenStoreToRead(const std::string &conninfo, std::string *error);
// Connects, reads the version of the database's tables (0: none yet) and
// closes, making and changing nothing; a newer version than this program's
// is refused. Answers 0, or -1 with the reason in *error.
int PgCheckStore(const std::string &conninfo, int *version, std::string *error);
void PgCloseStore(PgStore *store);
// Folds the pieces of every call whose service is gone: each open call
// holds a lock in the session of the service keeping it, which the server
// drops when that session ends, however it ends. Answers 0 or -1.
int PgFoldPieces(PgStore *store);

int PgSaveCall(PgStore *store, const CallRecord &call);
int64_t PgOpenCall(PgStore *store, const CallRecord &call);
int PgUpdateCall(PgStore *store, int64_t id, const CallRecord &call);
int PgKeepCardSoFar(PgStore *store, int64_t id, const CallRecord &call);
int PgLoadCalls(PgStore *store, std::vector<StoredCall> *calls);
int PgLoadCallsStarted(PgStore *store, int64_t from, int64_t until, std::vector<StoredCall> *calls);
int PgLoadCard(PgStore *store, int64_t id, std::string *card);
int PgLoadPartial(PgStore *store, int64_t id, std::string *data);
// A group of writes goes to the server in one round trip. When one write is
// refused, each is written again alone, in a round trip of its own, so that
// only that one fails; a lost connection fails them all.
int PgWriteCalls(PgStore *store, std::vector<CallWrite> *writes);
uint64_t PgRoundTrips(const PgStore *store);
// The calls ids, or with ids null those started before `before`, as ForgetCalls.
int PgForget(PgStore *store, const std::vector<int64_t> *ids, int64_t before, std::vector<int64_t> *forgotten);

// The reason of the last -1. Once the connection is lost, every operation
// answers -1; the next one connects again, and while the server stays out
// of reach the tries come at most once per interval, which doubles from
// 100 ms to 5 s.
const char *PgStoreError(const PgStore *store);

// The connection string as a log may show it: its settings without the
// password.
std::string PgStoreName(const std::string &conninfo);
// Whether the connection string names a password.
bool PgNamesPassword(const std::string &conninfo);

}   // namespace service
