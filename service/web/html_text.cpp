// Escaping for the web console's pages and links.
#include "service/web/html_text.h"

#include <cstdint>
#include <cstdio>

#include "service/cards.h"
#include "shared/windows1252.h"

namespace service {

namespace {

// One character onto out, as an entity when HTML would read it as markup.
void AppendEscaped(std::string *out, uint32_t c) {
  // Both quote marks are covered, so the result also fits inside a quoted attribute; a character
  // without a meaning in HTML goes out as UTF-8.
  switch (c) {
    case '&': *out += "&amp;"; break;
    case '<': *out += "&lt;"; break;
    case '>': *out += "&gt;"; break;
    case '"': *out += "&quot;"; break;
    case '\'': *out += "&#39;"; break;
    default: AppendUtf8(out, c);
  }
}

}   // namespace

// HtmlEscape must run last: whatever CallerText makes of the bytes is still searched for markup.
std::string HtmlCallerText(std::string_view text) { return HtmlEscape(CallerText(std::string(text))); }

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    // A byte from 0x80 up is part of a longer UTF-8 character and is copied as it is. Given to
    // AppendUtf8 as a character of its own it would be encoded twice, the two bytes C3 A9 becoming
    // four.
    if (byte < 0x80)
      AppendEscaped(&out, byte);
    else
      out += c;
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two digits and the ending NUL; c is unsigned, so %02X never needs more: a
      // space gives %20, the byte 0xE9 gives %E9.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

}   // namespace service
