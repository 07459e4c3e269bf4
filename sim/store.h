// The store of the registration service: every finished call in a SQLite
// database, with the card of each complete call in a table of cards and the
// data of each partial call in a table of its own, so that partial data is
// never read as a card. Native build only; the service knows nothing of it
// and whoever runs the service saves its calls (RegistrationService::
// OnCallEnded).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service.h"

namespace sim {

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

// Opens the database at path, creating it, its tables and its folder as
// needed. Answers nullptr on failure, with the reason in *error; a file
// whose tables of the store's names have other columns is refused, as it
// was.
Store *OpenStore(const std::string &path, std::string *error);
void CloseStore(Store *store);
// For a service that has just opened its store (one store has one service):
// the calls it finds kept in pieces (KeepCardSoFar) were left by a service
// that is gone, and each gets its card or partial data whole again, so that
// the tables read with SQL are whole. A store opened only to read is left
// as it is. Answers 0 or -1.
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
// Every call, in the order saved. Answers 0 or -1.
int LoadCalls(Store *store, std::vector<StoredCall> *calls);
// The card of a complete call, or the data of a partial one. Answer 0, 1 when
// the call has none of that kind (or there is no such call), or -1.
int LoadCard(Store *store, int64_t id, std::string *card);
int LoadPartial(Store *store, int64_t id, std::string *data);

const char *StoreError(const Store *store);   // the reason of the last -1

}  // namespace sim
