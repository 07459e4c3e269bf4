// The store of the service in the process, open for the whole run, and the
// far end that stores each call from its start and bounds it in bytes.
#include "tools/korvel-line/call_store.h"

#include <cstdio>

#include "service/store/store.h"
#include "tools/korvel-line/log.h"

namespace {

// Null until OpenCallStore succeeds and again after CloseCallStore. The functions that save calls
// use it without a test, so they belong between the two.
service::Store *store = nullptr;
bool quietly = false;

// A call on the line comes through its modem: its port is all that is
// known of the caller.
std::string CallerOf(const Line &line) { return "COM" + std::to_string(line.com); }

}   // namespace

// Succeeds only when the store opens and its pieces fold. If the folding fails, the store is
// closed again, so that false leaves no store open.
bool OpenCallStore(const std::string &path, bool quiet) {
  std::string error;
  store = service::OpenStore(path, &error);
  quietly = quiet;
  if (store && service::FoldPieces(store) == 0) return true;
  if (store) {
    // The text is copied before the close, as it is asked of the open store.
    error = service::StoreError(store);
    CloseCallStore();
  }
  std::fprintf(stderr, "korvel-line: the store %s: %s\n", service::StoreName(path).c_str(), error.c_str());
  return false;
}

void CloseCallStore() {
  service::CloseStore(store);
  store = nullptr;
}

int64_t OpenStoredCall(const Line &line, const service::CallRecord &begun) {
  int64_t id = service::OpenCall(store, begun);
  if (id < 0)
    std::fprintf(stderr, "korvel-line: COM%d: the call was not taken: %s\n", line.com, service::StoreError(store));
  return id;
}

bool StoreCard(const Line &line, int64_t id, const service::CallRecord &call) {
  if (service::KeepCardSoFar(store, id, call) == 0) return true;
  std::fprintf(stderr, "korvel-line: COM%d: the card was not stored, not acknowledged: %s\n", line.com,
               service::StoreError(store));
  return false;
}

// Any outcome but kComplete is shown as partial. A failed update returns early, so the call is not
// also told of as stored.
void StoreCall(const Line &line, int64_t id, const service::CallRecord &call) {
  const char *outcome = call.outcome == service::Outcome::kComplete ? "complete" : "partial";
  if (service::UpdateCall(store, id, call) != 0) {
    std::fprintf(stderr, "korvel-line: COM%d: the call was not stored: %s\n", line.com, service::StoreError(store));
    return;
  }
  Log(line, "service: call ended, %s, %d blocks, %d NAKs%s", outcome, call.blocks, call.naks,
      call.hungUp ? ", the service hung up" : "");
  if (!quietly) {
    std::printf("COM%d call stored: %s, customer %s, %zu bytes in %d blocks, %d NAKs\n", line.com, outcome,
                call.customer.empty() ? "(none)" : call.customer.c_str(), call.data.size(), call.blocks, call.naks);
    // Flushed at once, so that a program reading stdout through a pipe sees the call as it ends.
    std::fflush(stdout);
  }
}

// The row is opened before the service hears of the call, so a call without a row is hung up and
// never reaches the service. The row and the service get the same caller and start time from
// begun.
void ServiceCall::Answer(hayes::FarEndLink &link, uint64_t now) {
  heard_ = 0;
  link_ = &link;
  service::CallRecord begun;
  begun.started = now;
  begun.address = CallerOf(line_);
  begun.startedAt = service::WallClockMs();
  line_.callId = OpenStoredCall(line_, begun);
  if (line_.callId < 0) {
    link.HangUp();
    return;
  }
  service_->Answer(link, now);
  line_.service->SetCaller(begun.address, begun.startedAt);
}

void ServiceCall::Receive(uint8_t byte, uint64_t now) {
  // The byte that reaches the limit still passes: with most_ at 1000, byte 1000 goes to the
  // service and byte 1001 ends the call.
  if (++heard_ <= most_) {
    service_->Receive(byte, now);
    return;
  }
  Log(line_, "service: more than a card's worth of bytes, the call ended");
  // Taken before Ended, so the hang-up does not depend on what ending the call changes here. The
  // service is told first and the line dropped after.
  hayes::FarEndLink *link = link_;
  service_->Ended(now);
  link->HangUp();
}
