// Fuzzes what the web console makes of a caller's bytes: the first byte
// chooses the page's text (a card or customer through HtmlCallerText) or
// the filter's query (ReadCallFilter over "name=value" lines, then the
// form and links that show it back). Whatever comes in, what goes on a page
// holds no character HTML reads as markup (< > " ' bare), every & starts
// one of the console's five entities, and it is valid UTF-8; a filter read
// is shown as a query that reads back as the same filter.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "service/web/call_filter.h"
#include "service/web/html_text.h"

namespace {

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (more == 4 || i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more;
  }
  return true;
}

void CheckMarkupFree(std::string_view html) {
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<' || c == '>' || c == '"' || c == '\'') std::abort();
    if (c == '&') {
      bool known = false;
      for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
        known = known || html.substr(i, entity.size()) == entity;
      if (!known) std::abort();
    }
  }
}

// "name=value" lines as a query's values.
std::map<std::string, std::string> Query(std::string_view text) {
  std::map<std::string, std::string> query;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    size_t equals = line.find('=');
    if (equals != std::string_view::npos) query.emplace(line.substr(0, equals), line.substr(equals + 1));
    at = end + 1;
  }
  return query;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const std::string html = service::HtmlCallerText(text);
    CheckMarkupFree(html);
    if (!ValidUtf8(html)) std::abort();
    return 0;
  }
  service::CallFilter filter;
  std::string error;
  if (!service::ReadCallFilter(Query(text), &filter, &error)) return 0;
  // What the list page shows of it: the customer in the form, the query in its links.
  CheckMarkupFree(service::HtmlEscape(filter.customer));
  CheckMarkupFree(service::HtmlEscape(service::FilterQuery(filter, true)));
  std::map<std::string, std::string> shown;
  if (!filter.customer.empty()) shown["customer"] = filter.customer;
  if (filter.from) shown["from"] = service::FilterTime(filter.from);
  if (filter.until) shown["until"] = service::FilterTime(filter.until);
  if (!filter.outcome.empty()) shown["outcome"] = filter.outcome;
  if (filter.page > 1) shown["page"] = std::to_string(filter.page);
  service::CallFilter again;
  if (!service::ReadCallFilter(shown, &again, &error)) std::abort();
  if (again.customer != filter.customer || again.from != filter.from || again.until != filter.until ||
      again.outcome != filter.outcome || again.page != filter.page)
    std::abort();
  return 0;
}
