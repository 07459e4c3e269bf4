// The HTML of the web console's pages.
#include "service/web/web_pages.h"

#include <algorithm>
#include <cstdio>

#include "service/wall_clock.h"
#include "service/web/html_text.h"

namespace service {

// The classes .complete and .partial are the words OutcomeText returns, so a change of either
// needs the other. The console's policy header lets styles come from its own address only, so the
// rules belong here and not in style attributes on the pages.
const char kStyleSheet[] =
    "body{font-family:system-ui,sans-serif;margin:0;color:#1b1b1b;background:#fafafa}\n"
    "header{background:#234;padding:.5em 1em}header a{color:#fff;margin-right:1em;text-decoration:none}\n"
    "main{padding:1em;max-width:60em}h1{font-size:1.3em}\n"
    "form{display:flex;flex-wrap:wrap;gap:.5em;align-items:end;margin-bottom:1em}\n"
    "label{display:flex;flex-direction:column;font-size:.85em}input,select,button{font-size:1em;padding:.3em}\n"
    ".scroll{overflow-x:auto}table{border-collapse:collapse;width:100%}\n"
    "th,td{text-align:left;padding:.3em .5em;border-bottom:1px solid #ddd;white-space:nowrap}\n"
    "td.text{white-space:normal;word-break:break-all}\n"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.2em 1em}dt{font-weight:bold}dd{margin:0;"
    "word-break:break-all}\n"
    "pre.card{background:#fff;border:1px solid #ccc;padding:.5em;white-space:pre-wrap;word-break:break-all}\n"
    "svg{max-width:100%;height:auto;background:#fff;border:1px solid #ddd}\n"
    ".pages a{margin-right:1em}.complete{color:#164}.partial{color:#a31}\n";

namespace {

// The frame around each page. The title is escaped here, but body goes in as markup, so whoever
// builds it must have escaped every foreign text in it already.
std::string Page(const std::string &title, const std::string &body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         HtmlEscape(title) +
         " - korvel-service</title><link rel=\"stylesheet\" href=\"/style.css\"></head>\n"
         "<body><header><nav><a href=\"/\">Calls</a><a href=\"/day\">Day</a></nav></header>\n<main>\n" +
         body + "</main></body></html>\n";
}

// A time of 0 stands for one not known and must not show as a date in 1970.
std::string Time(int64_t ms) { return ms ? UtcTimeText(ms) : "not known"; }

// "YYYY-MM-DD" of a UTC midnight.
std::string DateText(int64_t day) { return UtcTimeText(day).substr(0, 10); }

// The word is both the text shown and the CSS class. Every outcome other than kComplete counts as
// partial.
const char *OutcomeText(const CallRecord &r) { return r.outcome == Outcome::kComplete ? "complete" : "partial"; }

// value and label are written without escaping, so they must be plain literals; chosen comes from
// the query and is only compared, never written.
std::string Option(const char *value, const char *label, const std::string &chosen) {
  return std::string("<option value=\"") + value + "\"" + (chosen == value ? " selected" : "") + ">" + label +
         "</option>";
}

std::string FilterForm(const CallFilter &f) {
  // Only value may be foreign text, and only it is escaped; name, label and hint are literals of
  // this form.
  auto field = [](const char *name, const char *label, const std::string &value, const char *hint) {
    return std::string("<label>") + label + "<input name=\"" + name + "\" value=\"" + HtmlEscape(value) +
           "\" placeholder=\"" + hint + "\"></label>";
  };
  // A bound of 0 leaves its field empty, which reads back as no bound. The page number has no
  // field, so a changed filter starts again at page 1.
  return "<form method=\"get\" action=\"/\">" + field("customer", "Customer", f.customer, "0814711") +
         field("from", "Started from (UTC)", f.from ? FilterTime(f.from) : "", "2026-12-26") +
         field("until", "Started before (UTC)", f.until ? FilterTime(f.until) : "", "2026-12-27") +
         "<label>Outcome<select name=\"outcome\">" + Option("", "any", f.outcome) +
         Option("complete", "complete", f.outcome) + Option("partial", "partial", f.outcome) +
         "</select></label><button type=\"submit\">Show</button></form>\n";
}

// viewBox and size are the same numbers, so one unit is one pixel until the stylesheet's max-width
// shrinks the picture as a whole.
std::string SvgStart(int width, int height, const std::string &title) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) + " " +
         std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
         "\" role=\"img\" aria-label=\"" + HtmlEscape(title) + "\">";
}

// A chart of bars, one a label, drawn as SVG: labels under the bars when
// across, beside them when down.
std::string BarChart(const std::string &title, const std::vector<std::pair<std::string, int>> &bars, bool across) {
  // Starting from 1 and not 0 keeps the divisions below defined when there are no bars or every
  // count is 0.
  int most = 1;
  for (const auto &bar : bars) most = std::max(most, bar.second);
  std::string svg;
  char part[512];
  if (across) {
    // Each bar takes 22 units, with 30 left of the first: the 24 hours make a width of 568, the
    // last bar running from x 536 to 552.
    const int width = 40 + 22 * static_cast<int>(bars.size());
    svg += SvgStart(width, 200, title);
    for (size_t i = 0; i < bars.size(); ++i) {
      // Heights scale to the largest count, which gets 140 units: with most 7, a count of 3 gives
      // h 60 and a bar from y 105 down to the base line at 165. The division rounds down, so a
      // very small count may get no height, and then only its number shows.
      const int h = bars[i].second * 140 / most, x = 30 + 22 * static_cast<int>(i);
      std::snprintf(part, sizeof part,
                    "<rect x=\"%d\" y=\"%d\" width=\"16\" height=\"%d\" fill=\"#2a6\"><title>%s: %d</title></rect>"
                    "<text x=\"%d\" y=\"185\" font-size=\"9\" text-anchor=\"middle\">%s</text>",
                    x, 165 - h, h, HtmlEscape(bars[i].first).c_str(), bars[i].second, x + 8,
                    HtmlEscape(bars[i].first).c_str());
      svg += part;
      // An hour without calls gets no number, which leaves the chart readable; the others have
      // theirs 3 units above the bar.
      if (bars[i].second) {
        std::snprintf(part, sizeof part, "<text x=\"%d\" y=\"%d\" font-size=\"9\" text-anchor=\"middle\">%d</text>",
                      x + 8, 162 - h, bars[i].second);
        svg += part;
      }
    }
    // Drawn after the bars so that the line lies over their feet.
    std::snprintf(part, sizeof part, "<line x1=\"26\" y1=\"165\" x2=\"%d\" y2=\"165\" stroke=\"#555\"/>", width - 6);
    svg += part;
  } else {
    // Room for at least one row, since an empty chart still holds the word "none" at y 28: its
    // height is then 46.
    svg += SvgStart(480, 20 + 26 * static_cast<int>(std::max<size_t>(bars.size(), 1)), title);
    for (size_t i = 0; i < bars.size(); ++i) {
      // The longest bar is 170 wide and ends at x 440, so its number, starting at 444, still has
      // space within the 480. The labels end at x 264, left of the bars.
      const int w = bars[i].second * 170 / most, y = 10 + 26 * static_cast<int>(i);
      std::snprintf(part, sizeof part,
                    "<text x=\"264\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">%s</text>"
                    "<rect x=\"270\" y=\"%d\" width=\"%d\" height=\"18\" fill=\"#c53\"/>"
                    "<text x=\"%d\" y=\"%d\" font-size=\"11\">%d</text>",
                    y + 13, HtmlEscape(bars[i].first).c_str(), y, w, 274 + w, y + 13, bars[i].second);
      svg += part;
    }
    if (bars.empty()) svg += "<text x=\"10\" y=\"28\" font-size=\"12\">none</text>";
  }
  return svg + "</svg>\n";
}

}   // namespace

std::string CallsPage(const CallFilter &filter, const std::vector<StoredCall> &page, size_t total) {
  std::string body = "<h1>Calls</h1>\n" + FilterForm(filter);
  // Without the page, because the CSV holds every page and the links below add a page number of
  // their own.
  const std::string query = FilterQuery(filter, false);
  // HtmlEscape is needed on top of the query's own encoding: it turns the & between two values
  // into &amp;, which the browser reads back as &.
  body += "<p>" + std::to_string(total) + (total == 1 ? " call" : " calls") + ". <a href=\"/calls.csv" +
          (query.empty() ? "" : "?" + HtmlEscape(query)) + "\">CSV of these calls</a></p>\n";
  body +=
      "<div class=\"scroll\"><table><thead><tr><th>Call</th><th>Started (UTC)</th><th>Customer</th>"
      "<th>Outcome</th><th>Bytes</th><th>Blocks</th><th>NAKs</th><th>Why no card</th></tr></thead><tbody>\n";
  // page is already cut to one page by the caller; filter and total serve only the form, the count
  // and the links.
  for (const StoredCall &call : page) {
    const CallRecord &r = call.record;
    const char *reason = RefusalReason(r);
    // The customer is the one foreign text in a row and goes through HtmlCallerText; the rest are
    // numbers, times and fixed words. A complete call has no reason, and its last cell stays
    // empty.
    body += "<tr><td><a href=\"/call?id=" + std::to_string(call.id) + "\">" + std::to_string(call.id) +
            "</a></td><td>" + Time(r.startedAt) + "</td><td class=\"text\">" + HtmlCallerText(r.customer) +
            "</td><td class=\"" + OutcomeText(r) + "\">" + OutcomeText(r) + "</td><td>" + std::to_string(call.bytes) +
            "</td><td>" + std::to_string(r.blocks) + "</td><td>" + std::to_string(r.naks) + "</td><td>" +
            (reason ? reason : "") + "</td></tr>\n";
  }
  body += "</tbody></table></div>\n<p class=\"pages\">";
  // Ends in '?' or '&', so that "page=N" can follow directly: "/?page=2" without a filter,
  // "/?customer=0814&page=2" with one.
  const std::string base = "/?" + (query.empty() ? "" : query + "&");
  if (filter.page > 1)
    body += "<a href=\"" + HtmlEscape(base) + "page=" + std::to_string(filter.page - 1) + "\">Newer</a>";
  // Shown only while calls remain beyond this page: at page 2 a total of 100 gives no link, 101
  // gives one. The cast comes first, so the product is computed as size_t.
  if (static_cast<size_t>(filter.page) * kCallsPerPage < total)
    body += "<a href=\"" + HtmlEscape(base) + "page=" + std::to_string(filter.page + 1) + "\">Older</a>";
  body += "</p>\n";
  return Page(filter.page > 1 ? "calls, page " + std::to_string(filter.page) : "calls", body);
}

std::string CallPage(const StoredCall &call, const std::string *card) {
  const CallRecord &r = call.record;
  const char *reason = RefusalReason(r);
  // The value is put in as markup, which lets the outcome bring its span; a caller's text must
  // therefore be escaped before it is handed over.
  auto row = [](const char *name, const std::string &value) {
    return std::string("<dt>") + name + "</dt><dd>" + value + "</dd>\n";
  };
  // This text stays when ended lies before started. Otherwise the difference in milliseconds is
  // shown to a tenth of a second: 90500 gives "90.5 s".
  char duration[64] = "its end not stored";
  if (r.ended >= r.started)
    std::snprintf(duration, sizeof duration, "%.1f s", static_cast<double>(r.ended - r.started) / 1000.0);
  std::string body =
      "<h1>Call " + std::to_string(call.id) + "</h1>\n<dl>\n" +
      row("Outcome", std::string("<span class=\"") + OutcomeText(r) + "\">" + OutcomeText(r) + "</span>") +
      (reason ? row("Why no card", reason) : "") + row("Customer", HtmlCallerText(r.customer)) +
      row("Caller", r.address.empty() ? "not known" : HtmlCallerText(r.address)) +
      row("Started (UTC)", Time(r.startedAt)) + row("Ended (UTC)", Time(r.endedAt)) + row("Duration", duration) +
      row("Version", HtmlCallerText(r.version)) + row("Protocol", std::to_string(r.protocol)) +
      row("Block size", std::to_string(r.blocksize)) + row("Blocks", std::to_string(r.blocks)) +
      row("NAKs", std::to_string(r.naks)) + row("Bytes", std::to_string(call.bytes)) +
      row("Hung up by the service", r.hungUp ? "yes" : "no") + "</dl>\n";
  // A null card means there is none to show, while an empty one would still get its box.
  if (card)
    body += "<h2>Card</h2>\n<pre class=\"card\">" + HtmlCallerText(*card) + "</pre>\n";
  else
    body += "<p>No card: only a complete call has one.</p>\n";
  return Page("call " + std::to_string(call.id), body);
}

std::string DayPage(const DayCounts &counts) {
  // Every UTC day has this length in ms since 1970, so adding or taking it from one midnight gives
  // the next or the one before.
  const int64_t dayMs = 24 * 3600 * 1000LL;
  std::vector<std::pair<std::string, int>> hours;
  int registrations = 0, refusals = 0;
  for (int h = 0; h < 24; ++h) {
    // Two digits and the ending NUL, for "00" to "23".
    char label[4];
    std::snprintf(label, sizeof label, "%02d", h);
    hours.emplace_back(label, counts.registrations[h]);
    registrations += counts.registrations[h];
  }
  for (const auto &refusal : counts.refusals) refusals += refusal.second;
  const std::string date = DateText(counts.day);
  // The link to the day's calls gives the same date twice: a date alone as "until" means the end
  // of that day, so the two bounds span all of it. The dates are only digits and hyphens and need
  // no escaping.
  std::string body =
      "<h1>" + date + " (UTC)</h1>\n<p class=\"pages\"><a href=\"/day?date=" + DateText(counts.day - dayMs) +
      "\">Day before</a><a href=\"/day?date=" + DateText(counts.day + dayMs) +
      "\">Day after</a><a href=\"/?from=" + date + "&amp;until=" + date + "\">The calls of this day</a></p>\n";
  body += "<h2>Registrations per hour: " + std::to_string(registrations) + "</h2>\n" +
          BarChart("registrations per hour", hours, true);
  // Without refusals the heading says 0 and the chart says "none".
  body += "<h2>Refusals by reason: " + std::to_string(refusals) + "</h2>\n" +
          BarChart("refusals by reason", counts.refusals, false);
  return Page("day " + date, body);
}

// Both texts are escaped here, so callers pass plain text, such as an error about a value from the
// query.
std::string ErrorPage(const std::string &status, const std::string &why) {
  return Page(status, "<h1>" + HtmlEscape(status) + "</h1>\n<p>" + HtmlEscape(why) + "</p>\n");
}

}   // namespace service
