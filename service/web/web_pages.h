// The web console's pages as HTML, built whole on the server: the calls,
// one call with its card, a day with its charts drawn as inline SVG, and
// the pages of a refusal. No page has a script, a frame or anything from
// elsewhere; the one stylesheet is the console's own (kStyleSheet, at
// /style.css). Every caller's text on them goes through HtmlCallerText.
#pragma once
#include <string>
#include <vector>

#include "service/store/store.h"
#include "service/web/call_filter.h"

namespace service {

extern const char kStyleSheet[];

// The list: the filter's form, the calls of its page (newest first), links
// to the other pages and to the CSV. total is how many the filter keeps.
std::string CallsPage(const CallFilter &filter, const std::vector<StoredCall> &page, size_t total);
// One call: its record, why it gave no card, and the card when it has one.
std::string CallPage(const StoredCall &call, const std::string *card);
// A day: registrations per hour and refusals by reason, as bar charts.
std::string DayPage(const DayCounts &counts);
// A page for an answer that is no page of the console ("404 Not Found"),
// with a line of why.
std::string ErrorPage(const std::string &status, const std::string &why);

}   // namespace service
