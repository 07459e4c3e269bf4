// The service's counters as Prometheus text: a HELP and a TYPE line before
// each family, one sample a line. Every reason has its sample from the
// start, at 0 until it happens, so that a rate over it is never missing.
#include "service/metrics.h"

#include <cinttypes>
#include <cstdio>

namespace service {

namespace {

// Writes the two header lines only. The family's samples have to follow before another Family
// call, because the text format wants all lines of one metric in a single group.
void Family(std::string *out, const char *name, const char *type, const char *help) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

// labels is pasted as it stands, either "" or a whole set with its braces: {outcome="partial"}
// with the value 3 gives korvel_calls_total{outcome="partial"} 3.
void Sample(std::string *out, const char *name, const char *labels, uint64_t value) {
  // A longer line would be cut at 159 characters and lose its line feed, running into the next
  // sample, so name, labels and up to 20 digits have to fit.
  char line[160];
  std::snprintf(line, sizeof line, "%s%s %" PRIu64 "\n", name, labels, value);
  *out += line;
}

// A family of one sample without labels, as most are.
void Single(std::string *out, const char *name, const char *type, const char *help, uint64_t value) {
  Family(out, name, type, help);
  Sample(out, name, "", value);
}

}   // namespace

std::string MetricsText(const ServiceMetrics &m) {
  std::string out;
  Single(&out, "korvel_up", "gauge", "1 while the registration service serves calls.", 1);
  Family(&out, "korvel_start_time_seconds", "gauge", "When the service started, in seconds since 1970-01-01 UTC.");
  char start[64];
  // Written here because Sample takes whole numbers only. The remainder is padded to three digits:
  // 1700000000045 ms becomes 1700000000.045, where an unpadded 45 would read as .45. The start
  // must not lie before 1970, or the remainder would carry a sign of its own.
  std::snprintf(start, sizeof start, "korvel_start_time_seconds %" PRId64 ".%03d\n", m.startedAt / 1000,
                static_cast<int>(m.startedAt % 1000));
  out += start;
  Single(&out, "korvel_max_calls", "gauge", "Calls at once before the next caller hears BUSY.",
         static_cast<uint64_t>(m.maxCalls));
  // One header for both outcomes; a Single for each would repeat the HELP and TYPE lines, which
  // the format allows once per name.
  Family(&out, "korvel_calls_total", "counter", "Calls ended, by outcome.");
  Sample(&out, "korvel_calls_total", "{outcome=\"complete\"}", m.complete);
  Sample(&out, "korvel_calls_total", "{outcome=\"partial\"}", m.partial);
  Single(&out, "korvel_calls_in_progress", "gauge", "Calls going on.", m.inProgress);
  Single(&out, "korvel_busy_total", "counter", "Callers turned away with BUSY.", m.busy);
  Single(&out, "korvel_silent_connections_total", "counter",
         "Connections that ended before their first line (a port scan, a health check, a TLS caller that went):"
         " no call stored.",
         m.silent);
  Single(&out, "korvel_naks_total", "counter", "NAKs sent to login texts and blocks, counted as each call ends.",
         m.naks);
  Family(&out, "korvel_refusals_total", "counter", "Login texts and blocks refused, by reason.");
  // Index 0 gets no sample. RefusalLabel's words go between the quotes unescaped, so they must
  // hold no quote, backslash or line feed.
  for (int r = 1; r < kRefusals; ++r) {
    std::string labels = std::string("{reason=\"") + RefusalLabel(static_cast<Refusal>(r)) + "\"}";
    Sample(&out, "korvel_refusals_total", labels.c_str(), m.refusals[r]);
  }
  Single(&out, "korvel_cards_stored_total", "counter", "Complete calls written to the store.", m.cardsStored);
  Single(&out, "korvel_card_bytes_stored_total", "counter", "Bytes of the cards written to the store.",
         m.cardBytesStored);
  Single(&out, "korvel_store_errors_total", "counter", "Writes the store refused.", m.storeErrors);
  Single(&out, "korvel_store_writes_waiting", "gauge",
         "Writes of calls handed to the store and not yet done; past four a line, new callers hear BUSY.",
         m.storeWaiting);
  Single(&out, "korvel_store_groups_total", "counter",
         "Groups of writes the store committed, each in one transaction with one sync.", m.storeGroups);
  // Divided by the groups above, this tells how many writes share a sync: 120 writes in 30 groups
  // are four each.
  Single(&out, "korvel_store_writes_total", "counter", "Writes of calls in those groups.", m.storeWrites);
  Single(&out, "korvel_store_round_trips_total", "counter",
         "Times the store waited for its database server's answers (0 for a SQLite file).", m.storeRoundTrips);
  return out;
}

}   // namespace service
