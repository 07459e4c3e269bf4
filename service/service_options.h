// What korvel-line and korvel-service read alike from their command lines:
// numbers within a range, addresses, the services they call with the pin of
// their certificate, and the registration service's fault options (which
// korvel-service takes only after --test-faults, and never from its config
// file).
#pragma once
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "netmodem/book.h"
#include "service/faults.h"

// A whole decimal number from low to high.
inline bool Number(const char *text, long low, long high, long *value) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (!*text || *end || errno || n < low || n > high) return false;
  *value = n;
  return true;
}

// "host:port", "[v6]:port" or ":port" (every address).
inline bool ParseAddress(const std::string &text, std::string *host, uint16_t *port) {
  size_t colon = text.rfind(':');
  long n;
  if (colon == std::string::npos || !Number(text.c_str() + colon + 1, 0, 65535, &n)) return false;
  *host = text.substr(0, colon);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  *port = static_cast<uint16_t>(n);
  return true;
}

// A service to call: "tls:HOST:PORT", "tcp:HOST:PORT", or "HOST:PORT" for
// plain TCP as well; a host and a port other than 0 either way.
inline bool ParseServiceTarget(const std::string &text, netmodem::BookEntry *to) {
  if (text.compare(0, 4, "tls:") == 0 || text.compare(0, 4, "tcp:") == 0) return netmodem::ParseBookEntry(text, to);
  to->tls = false;
  return ParseAddress(text, &to->host, &to->port) && !to->host.empty() && to->port != 0;
}

// --fingerprint: the SHA-256 of the certificate every TLS service must
// show, 32 hex pairs in either case, colons between them or not.
inline bool ParsePin(const char *text, netmodem::Fingerprint *print) {
  *print = netmodem::ParseFingerprint(text);
  return print->kind == netmodem::Fingerprint::kValid;
}

// The usage line of --fingerprint, and what holds without it.
constexpr char kPinUsage[] =
    "  --fingerprint HEX       the SHA-256 of the certificate every tls: service must show (32 hex\n"
    "                          pairs, colons optional); without it the system's roots and the host name\n";

// "BLOCK:COUNT": block BLOCK is NAKed COUNT times.
inline bool ParseNakBlock(const char *text, std::map<int, int> *naks) {
  std::string pair = text;
  size_t colon = pair.find(':');
  long block, count;
  if (colon == std::string::npos || !Number(pair.substr(0, colon).c_str(), 1, INT_MAX, &block) ||
      !Number(pair.substr(colon + 1).c_str(), 0, INT_MAX, &count))
    return false;
  (*naks)[static_cast<int>(block)] = static_cast<int>(count);
  return true;
}

// A whole number from low to high into *field.
template <typename T>
bool SetNumber(const char *text, long low, long high, T *field) {
  long n;
  if (!Number(text, low, high, &n)) return false;
  *field = static_cast<T>(n);
  return true;
}

// A text that is not empty (a path, an address's string) into *field.
inline bool SetText(const char *text, std::string *field) {
  if (!*text) return false;
  *field = text;
  return true;
}

// A switch's value in a config file: "yes" or "no".
inline bool SetSwitch(const char *text, bool *on) {
  std::string word = text;
  if (word != "yes" && word != "no") return false;
  *on = word == "yes";
  return true;
}

// The usage lines of the service's fault options.
constexpr char kServiceFaultUsage[] =
    "  --login-naks N          NAK the first N login texts\n"
    "  --nak-each-block N      NAK every block N times\n"
    "  --nak-block K:N         NAK block K N times\n"
    "  --drop-after-block N    hang up after the ACK of block N\n"
    "  --garble N              garble answer N of a call (from 0)\n"
    "  --delay MS              wait before each answer\n"
    "  --packing N             the blocks' packing, 1 or 2; 0 not packed (1)\n"
    "  --silent                the service answers nothing; --silent-after-login\n";

// One of the service's fault options: its name without the dashes, whether
// it is a switch (no value on a command line, "yes" or "no" in a config
// file), and what it sets; set answers false for a wrong value.
struct FaultOption {
  const char *name;
  bool isSwitch;
  bool (*set)(service::Faults *, const char *value);
};

constexpr FaultOption kServiceFaults[] = {
    {"login-naks", false, [](service::Faults *s, const char *v) { return SetNumber(v, 0, INT_MAX, &s->loginNaks); }},
    {"nak-each-block", false,
     [](service::Faults *s, const char *v) { return SetNumber(v, 0, INT_MAX, &s->nakEachBlock); }},
    {"nak-block", false, [](service::Faults *s, const char *v) { return ParseNakBlock(v, &s->nakBlock); }},
    {"drop-after-block", false,
     [](service::Faults *s, const char *v) { return SetNumber(v, 1, INT_MAX, &s->dropAfterBlock); }},
    {"garble", false,
     [](service::Faults *s, const char *v) {
       int n = 0;
       if (!SetNumber(v, 0, INT_MAX, &n)) return false;
       s->garble.insert(n);
       return true;
     }},
    {"delay", false, [](service::Faults *s, const char *v) { return SetNumber(v, 0, 600000, &s->delay); }},
    {"packing", false, [](service::Faults *s, const char *v) { return SetNumber(v, 0, 2, &s->packing); }},
    {"silent", true, [](service::Faults *s, const char *v) { return SetSwitch(v, &s->silent); }},
    {"silent-after-login", true, [](service::Faults *s, const char *v) { return SetSwitch(v, &s->silentAfterLogin); }},
};

// The fault option called name, without its dashes; nullptr for none.
inline const FaultOption *FindServiceFault(const std::string &name) {
  for (const FaultOption &option : kServiceFaults)
    if (name == option.name) return &option;
  return nullptr;
}

// Takes name if it is one of the service's fault options: answers 1 when it
// was taken (with *tookValue when value was its value), -1 when its value is
// wrong or missing, 0 when name is none of them.
inline int ParseServiceFault(const std::string &name, const char *value, service::Faults *s, bool *tookValue) {
  *tookValue = false;
  const FaultOption *option = name.compare(0, 2, "--") == 0 ? FindServiceFault(name.substr(2)) : nullptr;
  if (!option) return 0;
  if (option->isSwitch) return option->set(s, "yes") ? 1 : -1;
  *tookValue = value != nullptr;
  return value && option->set(s, value) ? 1 : -1;
}
