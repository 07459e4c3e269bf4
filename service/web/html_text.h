// Text made fit for an HTML page. Whatever a caller sent (a card, a
// customer code, a version) is its own text, never markup: each byte is
// read as Windows-1252, written as UTF-8, and every character that HTML
// gives a meaning (& < > " ') becomes an entity, so that no card can open a
// tag or an attribute, in a text node and in a quoted attribute alike.
#pragma once
#include <string>
#include <string_view>

namespace service {

// A caller's 8-bit Windows text: control characters other than tab, CR and
// LF show as U+FFFD, which a page cannot otherwise tell apart.
std::string HtmlCallerText(std::string_view text);
// Text that is UTF-8 already (the console's own, a query's values as typed):
// the same entities; bytes that are not UTF-8 pass as they are and the
// page's charset makes them U+FFFD.
std::string HtmlEscape(std::string_view text);
// A value for a query string of a link: every byte but letters, digits and
// - . _ ~ as %XX.
std::string UrlEncode(std::string_view text);

}   // namespace service
