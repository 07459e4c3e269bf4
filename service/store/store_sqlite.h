// The store of the registration service in a SQLite file on the service's
// own host: the operations of store.h, each named with a Sqlite prefix and
// with the same contract. One file has one service writing it; readers (an
// operator's look, a backup) may look on while it writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/registration_service.h"
#include "service/store/store.h"

namespace service {

struct SqliteStore;   // an open database file

SqliteStore *SqliteOpenStore(const std::string &path, std::string *error);
SqliteStore *SqliteOpenStoreToRead(const std::string &path, std::string *error);
SqliteStore *SqliteOpenStoreReadOnly(const std::string &path, std::string *error);
// Whether a service could open the file as its store, making nothing: a
// file that is there is opened to read, its version into *version (0: no
// tables yet), and it and its folder must be writable; one that is not
// (*version -1) must be makeable, the first of its folders that is there
// writable. Answers 0, or -1 with the reason in *error.
int SqliteCheckStore(const std::string &path, int *version, std::string *error);
void SqliteCloseStore(SqliteStore *store);
int SqliteBackupStore(SqliteStore *store, const std::string &to);
int SqliteFoldPieces(SqliteStore *store);

int SqliteSaveCall(SqliteStore *store, const CallRecord &call);
int64_t SqliteOpenCall(SqliteStore *store, const CallRecord &call);
int SqliteUpdateCall(SqliteStore *store, int64_t id, const CallRecord &call);
int SqliteKeepCardSoFar(SqliteStore *store, int64_t id, const CallRecord &call);
int SqliteLoadCalls(SqliteStore *store, std::vector<StoredCall> *calls);
int SqliteLoadCallsStarted(SqliteStore *store, int64_t from, int64_t until, std::vector<StoredCall> *calls);
int SqliteLoadCard(SqliteStore *store, int64_t id, std::string *card);
int SqliteLoadPartial(SqliteStore *store, int64_t id, std::string *data);
int SqliteWriteCalls(SqliteStore *store, std::vector<CallWrite> *writes);
uint64_t SqliteRoundTrips(const SqliteStore *store);
// The calls ids, or with ids null those started before `before`, as ForgetCalls.
int SqliteForget(SqliteStore *store, const std::vector<int64_t> *ids, int64_t before, std::vector<int64_t> *forgotten);

const char *SqliteStoreError(const SqliteStore *store);   // the reason of the last -1

}   // namespace service
