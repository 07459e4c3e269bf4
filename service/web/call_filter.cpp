// The web console's filter, paging and day counts.
#include "service/web/call_filter.h"

#include <algorithm>

#include "service/cards.h"
#include "service/web/html_text.h"

namespace service {

namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000LL;
constexpr int64_t kHourMs = 3600 * 1000LL;
constexpr int64_t kYear10000 = 253402300800000;   // 10000-01-01T00:00:00Z

// A missing name reads as empty text, so a field left blank in the form and one not sent at all
// both mean no filter.
std::string Value(const std::map<std::string, std::string> &query, const char *name) {
  auto found = query.find(name);
  return found == query.end() ? "" : found->second;
}

}   // namespace

// Starts from a default filter, so nothing of an earlier one stays. On false, *filter holds only
// what was read before the bad field; use it only on true.
bool ReadCallFilter(const std::map<std::string, std::string> &query, CallFilter *filter, std::string *error) {
  *filter = CallFilter{};
  filter->customer = Value(query, "customer");
  const std::string from = Value(query, "from"), until = Value(query, "until");
  filter->outcome = Value(query, "outcome");
  const std::string page = Value(query, "page");
  if (!from.empty() && !ParseUtcTime(from, &filter->from)) {
    *error = "from: not a time in UTC as 2026-12-26 or 2026-12-26T05:00:00Z";
    return false;
  }
  if (!until.empty() && !ParseUtcTime(until, &filter->until)) {
    *error = "until: not a time in UTC as 2026-12-26 or 2026-12-26T05:00:00Z";
    return false;
  }
  // Ten characters is the form with a date alone. 2026-12-26 becomes the bound
  // 2026-12-27T00:00:00Z, which FilteredCalls leaves out, so all of the 26th is kept.
  if (until.size() == 10) filter->until += kDayMs;   // the whole of that day
  // The end of 9999-12-31 could not be shown back as a time the form takes.
  if (filter->until >= kYear10000) {
    *error = "until: a time before the year 10000";
    return false;
  }
  if (!filter->outcome.empty() && filter->outcome != "complete" && filter->outcome != "partial") {
    *error = "outcome: complete, partial or empty";
    return false;
  }
  if (!page.empty()) {
    filter->page = 0;
    for (char c : page) {
      // A stray character or too large a number falls back to 0, which the check below refuses:
      // "12x" goes 1, 12, 0.
      if (c < '0' || c > '9' || filter->page > 1000000000) {
        filter->page = 0;
        break;
      }
      filter->page = filter->page * 10 + (c - '0');
    }
    if (filter->page < 1) {
      *error = "page: a number from 1";
      return false;
    }
  }
  return true;
}

// Cuts the milliseconds: the first 19 characters end with the seconds.
std::string FilterTime(int64_t ms) { return UtcTimeText(ms).substr(0, 19) + "Z"; }

// The query ReadCallFilter reads back to the same bounds: until is written with its time, 20
// characters, so no second day is added.
std::string FilterQuery(const CallFilter &filter, bool withPage) {
  std::string query;
  auto add = [&query](const char *name, const std::string &value) {
    if (!value.empty()) query += (query.empty() ? "" : "&") + std::string(name) + "=" + UrlEncode(value);
  };
  add("customer", filter.customer);
  add("from", filter.from ? FilterTime(filter.from) : "");
  add("until", filter.until ? FilterTime(filter.until) : "");
  add("outcome", filter.outcome);
  if (withPage && filter.page > 1) add("page", std::to_string(filter.page));
  return query;
}

// Keeps the order of calls. From is inclusive and until exclusive, 0 being no bound; "partial"
// takes every outcome but kComplete.
std::vector<StoredCall> FilteredCalls(const std::vector<StoredCall> &calls, const CallFilter &filter) {
  std::vector<StoredCall> kept;
  for (const StoredCall &call : calls) {
    const CallRecord &r = call.record;
    if (!filter.customer.empty() && CallerText(r.customer).find(filter.customer) == std::string::npos) continue;
    // A call whose start is not known is in no time range.
    if ((filter.from || filter.until) && !r.startedAt) continue;
    if (filter.from && r.startedAt < filter.from) continue;
    if (filter.until && r.startedAt >= filter.until) continue;
    if (filter.outcome == "complete" && r.outcome != Outcome::kComplete) continue;
    if (filter.outcome == "partial" && r.outcome == Outcome::kComplete) continue;
    kept.push_back(call);
  }
  return kept;
}

void SortNewestFirst(std::vector<StoredCall> *calls) {
  std::stable_sort(calls->begin(), calls->end(), [](const StoredCall &a, const StoredCall &b) {
    // Calls started in the same millisecond fall back to the higher id, so their order does not
    // depend on the input's.
    if (a.record.startedAt != b.record.startedAt) return a.record.startedAt > b.record.startedAt;
    return a.id > b.id;
  });
}

std::vector<StoredCall> PageOf(const std::vector<StoredCall> &filtered, const CallFilter &filter) {
  // Pages count from 1, which ReadCallFilter makes sure of. The cap keeps a huge page number from
  // overflowing the product.
  const size_t first = static_cast<size_t>(std::min<int64_t>(filter.page - 1, INT32_MAX)) * kCallsPerPage;
  // Also covers an empty list, and keeps the iterators below within the vector.
  if (first >= filtered.size()) return {};
  const size_t end = std::min(filtered.size(), first + kCallsPerPage);
  return std::vector<StoredCall>(filtered.begin() + static_cast<std::ptrdiff_t>(first),
                                 filtered.begin() + static_cast<std::ptrdiff_t>(end));
}

// The first test that fits wins: a call the service hung up before any block counts as hung up,
// not as the caller leaving. Null means complete, which CountDay relies on.
const char *RefusalReason(const CallRecord &call) {
  if (call.outcome == Outcome::kComplete) return nullptr;
  if (call.ended < call.started) return "the service stopped during the call";
  if (call.hungUp) return "the service hung up";
  if (call.blocks == 0) return "the caller left before a block was taken";
  return "the caller left before the card's end";
}

// Midnight UTC at or before ms. Since % rounds toward zero, times before 1970 need the second
// form: -1 gives -1 - 86399999 = -86400000, where the first would give 0.
int64_t DayOf(int64_t ms) { return ms >= 0 ? ms - ms % kDayMs : ms - ((ms % kDayMs) + kDayMs) % kDayMs; }

// Here day is the day's first millisecond, as DayOf gives it. The range check keeps the hour index
// within 0 to 23: a start at 05:30 is 19800000 / 3600000 = 5.
DayCounts CountDay(const std::vector<StoredCall> &calls, int64_t day) {
  DayCounts counts;
  counts.day = day;
  std::map<std::string, int> reasons;
  for (const StoredCall &call : calls) {
    const CallRecord &r = call.record;
    if (!r.startedAt || r.startedAt < day || r.startedAt >= day + kDayMs) continue;
    if (const char *reason = RefusalReason(r))
      ++reasons[reason];
    else
      ++counts.registrations[(r.startedAt - day) / kHourMs];
  }
  counts.refusals.assign(reasons.begin(), reasons.end());
  // The map hands the reasons over in alphabetical order, and the stable sort keeps that order
  // among equal counts.
  std::stable_sort(counts.refusals.begin(), counts.refusals.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  return counts;
}

}   // namespace service
