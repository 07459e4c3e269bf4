// The store of the service in the process, open for the whole run.
#include "call_store.h"

#include <cstdio>

#include "log.h"
#include "store.h"

namespace {

// Set by OpenCallStore and owned here until CloseCallStore, so calls can be stored only between
// the two.
sim::Store *store = nullptr;
bool quietly = false;

}  // namespace

bool OpenCallStore(const std::string &path, bool quiet) {
  std::string error;
  store = sim::OpenStore(path, &error);
  quietly = quiet;
  if (store) return true;
  std::fprintf(stderr, "korvel-line: the store %s: %s\n", path.c_str(), error.c_str());
  return false;
}

void CloseCallStore() {
  sim::CloseStore(store);
  store = nullptr;
}

void StoreCall(const Line &line, const sim::CallRecord &call) {
  // Any outcome other than kComplete is told as partial.
  const char *outcome = call.outcome == sim::Outcome::kComplete ? "complete" : "partial";
  // Saving comes first, so that no call is announced as stored when it was not.
  if (sim::SaveCall(store, call) != 0) {
    std::fprintf(stderr, "korvel-line: COM%d: the call was not stored: %s\n", line.com, sim::StoreError(store));
    return;
  }
  Log(line, "service: call ended, %s, %d blocks, %d NAKs%s", outcome, call.blocks, call.naks,
      call.hungUp ? ", the service hung up" : "");
  // quietly silences stdout only; the log line above and the errors on stderr do not depend on it.
  if (!quietly) {
    std::printf("COM%d call stored: %s, customer %s, %zu bytes in %d blocks, %d NAKs\n", line.com, outcome,
                call.customer.empty() ? "(none)" : call.customer.c_str(), call.data.size(), call.blocks, call.naks);
    // Stdout into a pipe or file is buffered, so without the flush a reader would see the call
    // late.
    std::fflush(stdout);
  }
}
