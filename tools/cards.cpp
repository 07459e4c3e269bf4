// The listing of what the service stored.
#include "cards.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "store.h"

// What a caller sent, fit for a terminal: printable ASCII, tabs, CR and LF
// as they are (a card's own line ends, byte for byte), a backslash doubled,
// every other byte (escape sequences and other control characters, the
// card's 8-bit characters) as \xNN.
std::string Printable(const std::string &text) {
  std::string out;
  // Unsigned, so that byte 0xE9 formats as \xE9 and is not sign-extended to a negative int first.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

int ShowCards(const std::string &db, int64_t id) {
  if (access(db.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "korvel-line: no store at %s\n", db.c_str());
    return 1;
  }
  std::string error;
  sim::Store *store = sim::OpenStore(db, &error);
  if (!store) {
    std::fprintf(stderr, "korvel-line: the store %s: %s\n", db.c_str(), error.c_str());
    return 1;
  }
  std::vector<sim::StoredCall> calls;
  int rc = sim::LoadCalls(store, &calls);
  bool found = false;
  for (size_t i = 0; rc == 0 && i < calls.size(); ++i) {
    const sim::StoredCall &c = calls[i];
    // An id of 0 or less selects every call.
    if (id > 0 && c.id != id) continue;
    found = true;
    const sim::CallRecord &r = c.record;
    bool complete = r.outcome == sim::Outcome::kComplete;
    // The strings Printable returns live until this whole statement ends, so their c_str()
    // pointers stay valid during the printf.
    std::printf("call %lld: %s, customer %s, protocol %d, block size %d, version %s, %lld bytes in %d blocks, "
                "%d NAKs, %.1f s%s\n",
                static_cast<long long>(c.id), complete ? "complete" : "partial",
                r.customer.empty() ? "(none)" : Printable(r.customer).c_str(), r.protocol, r.blocksize,
                r.version.empty() ? "(none)" : Printable(r.version).c_str(), static_cast<long long>(c.bytes), r.blocks, r.naks,
                static_cast<double>(r.ended - r.started) / 1000.0, r.hungUp ? ", the service hung up" : "");
    // A partial call gets its summary line only; no card is loaded for it.
    if (!complete) continue;
    std::string card;
    if (sim::LoadCard(store, c.id, &card) < 0) {
      // Sharing rc with LoadCalls sends both failures to the one message below, and leaving by
      // break still closes the store.
      rc = -1;
      break;
    }
    std::printf("--- the card of call %lld, as the service stored it ---\n", static_cast<long long>(c.id));
    card = Printable(card);
    std::fwrite(card.data(), 1, card.size(), stdout);
    // Keeps the end marker on a line of its own when the card lacks a final line feed.
    if (!card.empty() && card.back() != '\n') std::printf("\n");
    std::printf("--- end of the card ---\n");
  }
  // StoreError needs the open store, so this comes before CloseStore.
  if (rc != 0) std::fprintf(stderr, "korvel-line: %s: %s\n", db.c_str(), sim::StoreError(store));
  else if (id > 0 && !found) std::fprintf(stderr, "korvel-line: no call %lld in %s\n", static_cast<long long>(id), db.c_str());
  else if (calls.empty()) std::printf("no calls stored in %s\n", db.c_str());
  sim::CloseStore(store);
  // The condition groups as (rc != 0 || (id > 0 && !found)): an empty store returns 0 when listing
  // everything, but 1 when asked for call 5.
  return rc != 0 || (id > 0 && !found) ? 1 : 0;
}
