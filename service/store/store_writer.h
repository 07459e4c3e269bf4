// The store's writer beside the service's loop: a thread of its own takes
// the writes of calls that the loop hands it, writes whatever waits as one
// group (WriteCalls: one transaction, one sync), and hands each write back
// once done, waking the loop through a descriptor it polls. The loop never
// waits on the store: not for a commit, a lost connection or a server that
// does not answer.
//
// The loop names each call by a key of its own; the writer learns the
// call's row from its open and gives it to the writes that follow (in the
// open's group, they name the open). A call whose open failed has its later
// writes refused without the store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/store/store.h"

namespace service {

struct StoreWriter;

// A write of the call the loop calls key; once done, write.rc and write.id
// say how it went.
struct KeyedWrite {
  uint64_t key;
  CallWrite write;
};

// What the writer has done so far.
struct StoreWriterCounts {
  uint64_t groups = 0;       // transactions written, each with its sync
  uint64_t writes = 0;       // writes in them
  uint64_t roundTrips = 0;   // the store's waits for its database
};

// Takes the store over: nothing else uses it until the writer stops.
// Answers nullptr when no thread could be started.
StoreWriter *StartStoreWriter(Store *store);
// Hands the writes of one turn of the loop, in their order.
void SubmitWrites(StoreWriter *writer, std::vector<KeyedWrite> writes);
// Readable while writes done wait to be taken.
int StoreWriterFd(const StoreWriter *writer);
// The writes done since the last take, in the order they were handed.
std::vector<KeyedWrite> TakeDoneWrites(StoreWriter *writer);
// What a forgetting beside the writes did: ForgetCallsBefore's answer, the
// calls it removed, and why it failed.
struct ForgetReport {
  int64_t before;
  int rc;
  std::vector<int64_t> forgotten;
  std::string error;
};
// Asks for the calls started before `before` (ms since 1970 UTC) to be
// forgotten, between two groups; the report comes with the writes done.
void ForgetBefore(StoreWriter *writer, int64_t before);
// The report of a forgetting asked for, once it is done; false until then.
bool TakeForgetReport(StoreWriter *writer, ForgetReport *report);
// Writes handed and not yet taken back done.
size_t WritesWaiting(const StoreWriter *writer);
StoreWriterCounts WriterCounts(const StoreWriter *writer);
// Lets every write handed be done, then stops the thread; what was done and
// not taken stays for TakeDoneWrites. The store is the caller's again.
void StopStoreWriter(StoreWriter *writer);
void FreeStoreWriter(StoreWriter *writer);

}   // namespace service
