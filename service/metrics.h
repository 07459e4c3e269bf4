// What an operator watches of a registration service: counters of its
// calls, callers turned away, NAKs, refusals by reason and the store's
// work, written in the Prometheus text exposition format (version 0.0.4).
// Whoever runs the service counts; a scrape only reads.
#pragma once
#include <cstdint>
#include <string>

#include "service/registration_service.h"

namespace service {

struct ServiceMetrics {
  int64_t startedAt = 0;                           // the service's start, ms since 1970-01-01 UTC
  int maxCalls = 0;                                // calls at once before callers hear BUSY
  uint64_t complete = 0, partial = 0;              // calls ended, by outcome
  uint64_t inProgress = 0;                         // calls begun and not yet ended
  uint64_t busy = 0;                               // callers turned away with BUSY
  uint64_t silent = 0;                             // connections that ended before a line: no call stored
  uint64_t naks = 0;                               // NAKs sent, counted as each call ends
  uint64_t refusals[kRefusals] = {};               // lines refused, by reason
  uint64_t cardsStored = 0, cardBytesStored = 0;   // complete calls written to the store, their cards' bytes
  uint64_t storeErrors = 0;                        // writes the store refused
  // The store's writer beside the loop, as a scrape finds it.
  uint64_t storeWaiting = 0;                   // writes handed and not yet done
  uint64_t storeGroups = 0, storeWrites = 0;   // transactions committed, each with one sync; the writes in them
  uint64_t storeRoundTrips = 0;                // waits for a database server's answers
};

// The counters as the text a scrape gets; every label value comes from a
// fixed set, never from what a caller sent.
std::string MetricsText(const ServiceMetrics &metrics);

}   // namespace service
