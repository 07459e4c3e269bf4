// Which stored calls a page of the web console shows: the filter an
// operator sets (customer, time range, outcome, page) read from the
// query's values, the calls it keeps newest first, and a day's counts for
// the day view. The store is read whole and filtered here, the same for a
// file and a server.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/store/store.h"

namespace service {

constexpr int kCallsPerPage = 50;

struct CallFilter {
  std::string customer;   // a part of the customer code, as UTF-8; "" any
  int64_t from = 0;       // started at or after, ms since 1970 UTC; 0 no bound
  int64_t until = 0;      // started before; 0 no bound
  std::string outcome;    // "complete", "partial" or "" either
  int64_t page = 1;       // of kCallsPerPage calls, from 1
};

// The query's values (customer, from, until, outcome, page) as a filter:
// times as `cards --since` takes them, a date alone for "until" meaning
// the end of that day. False with *error naming the value that is wrong;
// an empty value is no bound.
bool ReadCallFilter(const std::map<std::string, std::string> &query, CallFilter *filter, std::string *error);
// A bound of the filter as the form and the query show it, to the second
// as it was read: "2026-12-26T05:00:00Z".
std::string FilterTime(int64_t ms);
// The filter as a query string "customer=...&from=...", without the page
// unless withPage, for links that keep it.
std::string FilterQuery(const CallFilter &filter, bool withPage);
// The calls the filter keeps, every page of them, in the order given (the
// store's, as `cards --csv` lists them).
std::vector<StoredCall> FilteredCalls(const std::vector<StoredCall> &calls, const CallFilter &filter);
// The calls newest first: by start, then by number; a call whose start is
// not known last.
void SortNewestFirst(std::vector<StoredCall> *calls);
// The calls of filter.page among the sorted ones.
std::vector<StoredCall> PageOf(const std::vector<StoredCall> &filtered, const CallFilter &filter);

// Why a call that is not complete did not give a card, from what its
// record holds; nullptr for a complete call.
const char *RefusalReason(const CallRecord &call);

// One UTC day of calls: complete calls per hour of their start, and the
// others by reason, most first.
struct DayCounts {
  int64_t day = 0;   // its midnight, ms since 1970 UTC
  int registrations[24] = {};
  std::vector<std::pair<std::string, int>> refusals;
};
DayCounts CountDay(const std::vector<StoredCall> &calls, int64_t day);
// The UTC midnight at or before ms.
int64_t DayOf(int64_t ms);

}   // namespace service
