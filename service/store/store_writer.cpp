// The writer's thread takes everything handed since its last group, in
// order, and writes it with WriteCalls, the writes of a call whose open is
// in the group naming that open. While it writes, the loop goes on handing writes, which make
// the next group: the slower the store, the larger its groups.
#include "service/store/store_writer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace service {

namespace {

// A group holds at most this many writes, so that one transaction stays short
// beside the readers and the services that share the store.
constexpr size_t kMostInGroup = 512;

}   // namespace

struct StoreWriter {
  Store *store;
  int wake = -1;   // an eventfd: readable while done writes wait
  std::thread thread;

  mutable std::mutex lock;
  std::condition_variable handed;
  std::deque<KeyedWrite> queue;   // handed, not yet in a group
  std::vector<KeyedWrite> done;   // done, not yet taken
  size_t waiting = 0;             // handed and not yet taken back
  bool stopping = false;
  StoreWriterCounts counts;
  int64_t forgetBefore = 0;   // a forgetting asked for, not yet begun; 0: none
  bool reported = false;      // report holds one not yet taken
  ForgetReport report;

  // The writer's own: the rows of the calls that have writes to come.
  std::unordered_map<uint64_t, int64_t> rows;   // -1: the open failed
};

namespace {

// Gives each write of a call its row, or the open in the group that makes
// it (opened: the group's opens so far, by key, as indexes of the writes
// sent), or refuses it when the call has none; answers whether it goes to
// the store.
bool Resolve(StoreWriter *w, KeyedWrite *k, const std::unordered_map<uint64_t, int> &opened) {
  if (k->write.kind == CallWriteKind::kOpen) return true;
  auto open = opened.find(k->key);
  if (open != opened.end()) {
    k->write.opener = open->second;
    return true;
  }
  auto row = w->rows.find(k->key);
  if (row != w->rows.end() && row->second >= 0) {
    k->write.id = row->second;
    return true;
  }
  k->write.rc = -1;
  k->write.error = "the call has no row in the store: its first write was not taken";
  return false;
}

// Writes one group and notes what it taught of the calls' rows.
void WriteGroup(StoreWriter *w, std::vector<KeyedWrite> *group) {
  std::vector<CallWrite> writes;
  std::vector<size_t> sent;   // the group's writes that go to the store
  std::unordered_map<uint64_t, int> opened;
  for (size_t i = 0; i < group->size(); ++i) {
    KeyedWrite &k = (*group)[i];
    if (!Resolve(w, &k, opened)) continue;
    if (k.write.kind == CallWriteKind::kOpen) opened[k.key] = static_cast<int>(writes.size());
    writes.push_back(std::move(k.write));
    sent.push_back(i);
  }
  if (!writes.empty()) WriteCalls(w->store, &writes);
  for (size_t i = 0; i < sent.size(); ++i) (*group)[sent[i]].write = std::move(writes[i]);
  for (KeyedWrite &k : *group) {
    if (k.write.kind == CallWriteKind::kOpen) w->rows[k.key] = k.write.rc == 0 ? k.write.id : -1;
    // A call's row is forgotten with its last write; the rest of the
    // record need not come back.
    if (k.write.kind == CallWriteKind::kUpdate && k.write.call.outcome != Outcome::kOpen) w->rows.erase(k.key);
    std::string().swap(k.write.call.data);
  }
  std::lock_guard<std::mutex> hold(w->lock);
  if (!writes.empty()) ++w->counts.groups;
  w->counts.writes += writes.size();
  w->counts.roundTrips = StoreRoundTrips(w->store);
  for (KeyedWrite &k : *group) w->done.push_back(std::move(k));
  uint64_t one = 1;
  (void)!write(w->wake, &one, sizeof one);
}

// Forgets what was asked for, and hands the report back as writes are.
void Forget(StoreWriter *w, int64_t before) {
  ForgetReport report{before, 0, {}, {}};
  report.rc = ForgetCallsBefore(w->store, before, &report.forgotten);
  if (report.rc < 0) report.error = StoreError(w->store);
  std::lock_guard<std::mutex> hold(w->lock);
  w->report = std::move(report);
  w->reported = true;
  uint64_t one = 1;
  (void)!write(w->wake, &one, sizeof one);
}

void Work(StoreWriter *w) {
  for (;;) {
    std::vector<KeyedWrite> group;
    int64_t forget = 0;
    {
      std::unique_lock<std::mutex> hold(w->lock);
      w->handed.wait(hold, [w] { return w->stopping || !w->queue.empty() || w->forgetBefore; });
      std::swap(forget, w->forgetBefore);
    }
    if (forget) Forget(w, forget);
    {
      std::unique_lock<std::mutex> hold(w->lock);
      if (w->queue.empty()) {
        if (w->stopping) return;
        continue;
      }
      size_t taken = std::min(w->queue.size(), kMostInGroup);
      group.assign(std::make_move_iterator(w->queue.begin()), std::make_move_iterator(w->queue.begin() + taken));
      w->queue.erase(w->queue.begin(), w->queue.begin() + taken);
    }
    WriteGroup(w, &group);
  }
}

}   // namespace

StoreWriter *StartStoreWriter(Store *store) {
  auto *w = new StoreWriter;
  w->store = store;
  w->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (w->wake < 0) {
    delete w;
    return nullptr;
  }
  try {
    w->thread = std::thread(Work, w);
  } catch (const std::system_error &) {
    close(w->wake);
    delete w;
    return nullptr;
  }
  return w;
}

void SubmitWrites(StoreWriter *writer, std::vector<KeyedWrite> writes) {
  if (writes.empty()) return;
  {
    std::lock_guard<std::mutex> hold(writer->lock);
    writer->waiting += writes.size();
    for (KeyedWrite &k : writes) writer->queue.push_back(std::move(k));
  }
  writer->handed.notify_one();
}

void ForgetBefore(StoreWriter *writer, int64_t before) {
  {
    std::lock_guard<std::mutex> hold(writer->lock);
    writer->forgetBefore = before;
  }
  writer->handed.notify_one();
}

bool TakeForgetReport(StoreWriter *writer, ForgetReport *report) {
  std::lock_guard<std::mutex> hold(writer->lock);
  if (!writer->reported) return false;
  *report = std::move(writer->report);
  writer->reported = false;
  return true;
}

int StoreWriterFd(const StoreWriter *writer) { return writer->wake; }

std::vector<KeyedWrite> TakeDoneWrites(StoreWriter *writer) {
  uint64_t count;
  (void)!read(writer->wake, &count, sizeof count);
  std::lock_guard<std::mutex> hold(writer->lock);
  std::vector<KeyedWrite> done = std::move(writer->done);
  writer->done.clear();
  writer->waiting -= done.size();
  return done;
}

size_t WritesWaiting(const StoreWriter *writer) {
  std::lock_guard<std::mutex> hold(writer->lock);
  return writer->waiting;
}

StoreWriterCounts WriterCounts(const StoreWriter *writer) {
  std::lock_guard<std::mutex> hold(writer->lock);
  return writer->counts;
}

void StopStoreWriter(StoreWriter *writer) {
  if (!writer->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(writer->lock);
    writer->stopping = true;
  }
  writer->handed.notify_one();
  writer->thread.join();
}

void FreeStoreWriter(StoreWriter *writer) {
  if (!writer) return;
  StopStoreWriter(writer);
  close(writer->wake);
  delete writer;
}

}   // namespace service
