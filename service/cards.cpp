// The listing and the exports of what the service stored, and its backup.
#include "service/cards.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_options.h"
#include "service/store/store.h"
#include "service/wall_clock.h"
#include "shared/windows1252.h"

namespace {

struct Options {
  std::string db;
  std::string name;    // db as it is shown: no password
  int64_t id = 0;      // 0: every call
  bool list = false;   // the calls alone, no cards
  bool json = false;
  bool csv = false;   // the calls alone, as a table
  bool hasSince = false;
  int64_t since = 0;   // the calls started then or later, ms since 1970 UTC
};

// A call as it is shown, with its card when it is complete and cards are
// wanted. Partial data is never read, so it can never pass for a card.
struct Shown {
  service::StoredCall call;
  bool hasCard = false;
  std::string card;
};

// What a caller sent, fit for a terminal: printable ASCII, tabs, CR and LF
// as they are (a card's own line ends, byte for byte), a backslash doubled,
// every other byte (escape sequences and other control characters, the
// card's 8-bit characters) as \xNN.
std::string Printable(const std::string &text) {
  std::string out;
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

// The character at text[*at], moving past it. The callers' texts are 8-bit
// Windows text; a path is UTF-8, with U+FFFD for each byte that is not.
uint32_t NextCharacter(const std::string &text, size_t *at, bool windows1252) {
  unsigned char c = static_cast<unsigned char>(text[(*at)++]);
  if (windows1252) return Windows1252(c);
  if (c < 0x80) return c;
  int more = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 0;
  if (more == 0 || *at + more > text.size()) return 0xFFFD;
  uint32_t cp = c & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    unsigned char next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (next & 0x3F);
  }
  // Overlong forms, surrogates and what lies beyond U+10FFFF are not UTF-8.
  const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[more] || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return 0xFFFD;
  *at += more;
  return cp;
}

// text as a JSON string in UTF-8. Every control character (C0, DEL and C1)
// is escaped, not only those JSON demands, so that the document also passes
// through a terminal unharmed.
std::string JsonString(const std::string &text, bool windows1252) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    uint32_t c = NextCharacter(text, &at, windows1252);
    const char *shortForm = c == '"'    ? "\\\""
                            : c == '\\' ? "\\\\"
                            : c == '\b' ? "\\b"
                            : c == '\f' ? "\\f"
                            : c == '\n' ? "\\n"
                            : c == '\r' ? "\\r"
                            : c == '\t' ? "\\t"
                                        : nullptr;
    if (shortForm) {
      out += shortForm;
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else {
      AppendUtf8(&out, c);
    }
  }
  return out + "\"";
}

std::string Base64(const std::string &bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

// The digits of text[at, at + n) as a number; -1 when they are not all digits.
int Digits(std::string_view text, size_t at, size_t n) {
  int value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A time in UTC as an operator writes it: "2026-12-26", "2026-12-26T05:00:00Z"
// or "2026-12-26 05:00:00", in ms since 1970. False on anything else.
bool ParseTime(std::string_view text, int64_t *ms) {
  using namespace std::chrono;
  int y = Digits(text, 0, 4), m = Digits(text, 5, 2), d = Digits(text, 8, 2);
  int hour = 0, minute = 0, second = 0;
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || y < 0 || m < 0 || d < 0) return false;
  if (text.size() > 10) {
    if (text.size() != 19 && !(text.size() == 20 && text[19] == 'Z')) return false;
    if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') return false;
    hour = Digits(text, 11, 2);
    minute = Digits(text, 14, 2);
    second = Digits(text, 17, 2);
  }
  year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  *ms = duration_cast<milliseconds>(sys_days{date}.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second})
            .count();
  return true;
}

// A call that started at or after the time asked for; one whose start is
// not known is not after anything.
bool Since(const Options &o, const service::CallRecord &r) {
  return !o.hasSince || (r.startedAt != 0 && r.startedAt >= o.since);
}

// The store at db to read; nullptr after telling why. Looking must not make
// a store where there is none (on a server, opening to read makes nothing).
service::Store *OpenToRead(const char *program, const std::string &db) {
  const std::string name = service::StoreName(db);
  if (!service::StoreOnServer(db) && access(db.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "%s: no store at %s\n", program, name.c_str());
    return nullptr;
  }
  std::string error;
  service::Store *store = service::OpenStoreToRead(db, &error);
  if (!store) std::fprintf(stderr, "%s: the store %s: %s\n", program, name.c_str(), error.c_str());
  return store;
}

// The calls asked for, with their cards unless only the list is wanted.
// Answers 0, or 1 after saying what is wrong.
int Load(const char *program, const Options &o, std::vector<Shown> *shown) {
  service::Store *store = OpenToRead(program, o.db);
  if (!store) return 1;
  std::vector<service::StoredCall> calls;
  // With an ID every call is read, to tell a call not there from one before TIME.
  int rc = o.hasSince && o.id == 0 && o.since > 0 ? service::LoadCallsStarted(store, o.since, INT64_MAX, &calls)
                                                  : service::LoadCalls(store, &calls);
  bool found = false;
  for (size_t i = 0; rc == 0 && i < calls.size(); ++i) {
    if (o.id > 0 && calls[i].id != o.id) continue;
    found = true;
    if (!Since(o, calls[i].record)) continue;
    Shown s;
    s.call = calls[i];
    if (!o.list && !o.csv && s.call.record.outcome == service::Outcome::kComplete) {
      int got = service::LoadCard(store, s.call.id, &s.card);
      rc = got < 0 ? -1 : 0;
      s.hasCard = got == 0;
    }
    shown->push_back(s);
  }
  if (rc != 0) std::fprintf(stderr, "%s: %s: %s\n", program, o.name.c_str(), service::StoreError(store));
  service::CloseStore(store);
  if (rc == 0 && o.id > 0 && !found) {
    std::fprintf(stderr, "%s: no call %lld in %s\n", program, static_cast<long long>(o.id), o.name.c_str());
    return 1;
  }
  return rc != 0 ? 1 : 0;
}

// A call still open when its service was killed has no end.
bool Ended(const service::CallRecord &r) { return r.ended >= r.started; }

// printf into a string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&out[0], out.size() + 1, format, again);
  va_end(again);
  va_end(args);
  return out;
}

std::string Text(const Options &o, const std::vector<Shown> &shown) {
  std::string out;
  for (const Shown &s : shown) {
    const service::CallRecord &r = s.call.record;
    std::string duration =
        Ended(r) ? Format("%.1f s", static_cast<double>(r.ended - r.started) / 1000.0) : "its end not stored";
    out += Format(
        "call %lld: %s, customer %s, protocol %d, block size %d, version %s, %lld bytes in %d blocks, "
        "%d NAKs, %s%s",
        static_cast<long long>(s.call.id), r.outcome == service::Outcome::kComplete ? "complete" : "partial",
        r.customer.empty() ? "(none)" : Printable(r.customer).c_str(), r.protocol, r.blocksize,
        r.version.empty() ? "(none)" : Printable(r.version).c_str(), static_cast<long long>(s.call.bytes), r.blocks,
        r.naks, duration.c_str(), r.hungUp ? ", the service hung up" : "");
    // The caller and the wall-clock times, which a store of version 1
    // lacks, come last.
    if (!r.address.empty()) out += ", from " + Printable(r.address);
    if (r.startedAt) out += ", started " + service::UtcTimeText(r.startedAt);
    if (r.endedAt) out += ", ended " + service::UtcTimeText(r.endedAt);
    out += '\n';
    if (!s.hasCard) continue;
    std::string card = Printable(s.card);
    out += Format("--- the card of call %lld, as the service stored it ---\n", static_cast<long long>(s.call.id)) +
           card + (!card.empty() && card.back() != '\n' ? "\n" : "") + "--- end of the card ---\n";
  }
  if (shown.empty())
    out = "no calls stored in " + o.name + (o.hasSince ? " since " + service::UtcTimeText(o.since) : "") + "\n";
  return out;
}

// A wall-clock time as a JSON value: null when not known.
std::string JsonTime(int64_t ms) { return ms ? "\"" + service::UtcTimeText(ms) + "\"" : "null"; }

std::string Json(const Options &o, const std::vector<Shown> &shown) {
  std::string calls;
  for (const Shown &s : shown) {
    const service::CallRecord &r = s.call.record;
    // ms as seconds to the digit, not through a double
    unsigned long long ms = r.ended - r.started;
    std::string seconds = Ended(r) ? Format("%llu.%03llu", ms / 1000, ms % 1000) : "null";
    calls += std::string(calls.empty() ? "\n  " : ",\n  ") + "{\"id\": " + std::to_string(s.call.id) +
             ", \"outcome\": " + (r.outcome == service::Outcome::kComplete ? "\"complete\"" : "\"partial\"") +
             ", \"customer\": " + JsonString(r.customer, true) + ", \"protocol\": " + std::to_string(r.protocol) +
             ", \"blocksize\": " + std::to_string(r.blocksize) + ", \"version\": " + JsonString(r.version, true) +
             ", \"bytes\": " + std::to_string(s.call.bytes) + ", \"blocks\": " + std::to_string(r.blocks) +
             ", \"naks\": " + std::to_string(r.naks) + ", \"seconds\": " + seconds +
             ", \"hung_up\": " + (r.hungUp ? "true" : "false") + ", \"address\": " + JsonString(r.address, false) +
             ", \"started_at\": " + JsonTime(r.startedAt) + ", \"ended_at\": " + JsonTime(r.endedAt);
    if (s.hasCard) calls += ", \"card\": " + JsonString(s.card, true) + ", \"card_base64\": \"" + Base64(s.card) + "\"";
    calls += "}";
  }
  return "{\"store\": " + JsonString(o.name, false) + ", \"calls\": [" + calls + (calls.empty() ? "]}\n" : "\n]}\n");
}

// A CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF,
// its quotes doubled. One that starts with = + - or @ a spreadsheet would
// run as a formula: it gets an apostrophe first, inside its quotes.
std::string CsvField(const std::string &field) {
  bool formula = !field.empty() && std::string_view("=+-@").find(field[0]) != std::string_view::npos;
  if (!formula && field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = formula ? "\"'" : "\"";
  for (char c : field) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The calls as a table with a header line, CRLF line ends; a time not known
// is an empty field.
std::string Csv(const std::vector<Shown> &shown) {
  std::string out = "id,started,ended,address,customer,version,outcome,bytes,blocks,naks\r\n";
  for (const Shown &s : shown) {
    const service::CallRecord &r = s.call.record;
    const std::string fields[] = {
        std::to_string(s.call.id),
        r.startedAt ? service::UtcTimeText(r.startedAt) : "",
        r.endedAt ? service::UtcTimeText(r.endedAt) : "",
        CallerText(r.address),
        CallerText(r.customer),
        CallerText(r.version),
        r.outcome == service::Outcome::kComplete ? "complete" : "partial",
        std::to_string(s.call.bytes),
        std::to_string(r.blocks),
        std::to_string(r.naks),
    };
    const char *separator = "";
    for (const std::string &field : fields) {
      out += separator + CsvField(field);
      separator = ",";
    }
    out += "\r\n";
  }
  return out;
}

// The usage's lines of where the store is: --db, with the store taken
// without it, and the program's --config.
std::string StoreUsage(const StoreChoice &choice) {
  return "  --db PATH               the service's store: a SQLite file or a PostgreSQL connection string;\n"
         "                          without it " +
         service::StoreName(choice.db) + (choice.from.empty() ? "" : " (the db of " + choice.from + ")") + "\n" +
         choice.configUsage;
}

// The synopsis of where the store is.
const char *StoreSynopsis(const StoreChoice &choice) {
  return choice.configUsage.empty() ? "[--db PATH]" : "[--db PATH | --config FILE]";
}

// On --help to stdout, and it succeeds.
int BackupUsage(const char *program, const StoreChoice &choice, bool help) {
  std::fprintf(help ? stdout : stderr,
               "usage: %s backup %s DEST\n"
               "  copies the store to DEST as it stands, also while the service writes to it (a plain copy\n"
               "  of the file then is none); written as DEST.new, then renamed. DEST must not exist.\n"
               "%s",
               program, StoreSynopsis(choice), StoreUsage(choice).c_str());
  return help ? 0 : 2;
}

// On --help to stdout, and it succeeds.
int Usage(const char *program, const StoreChoice &choice, bool help) {
  std::fprintf(help ? stdout : stderr,
               "usage: %s cards %s [--list] [--json] [ID]\n"
               "       %*s [--csv] [--since TIME]\n"
               "  lists the stored calls and shows the cards of the complete ones; ID shows that call only\n"
               "%s"
               "  --list                  a line per call, no cards\n"
               "  --json                  one JSON document: each call, and of a complete one its card as text\n"
               "                          (its bytes read as Windows-1252) and as base64 (its exact bytes)\n"
               "  --csv                   a table of the calls, no cards (RFC 4180): id, started, ended, address,\n"
               "                          customer, version, outcome, bytes, blocks, naks\n"
               "  --since TIME            only the calls that started at TIME or later, in UTC: 2026-12-26,\n"
               "                          2026-12-26T05:00:00Z or \"2026-12-26 05:00:00\"; a call whose start\n"
               "                          is not known (stored by an older release) never is\n",
               program, StoreSynopsis(choice), static_cast<int>(std::strlen(program) + 6), "",
               StoreUsage(choice).c_str());
  return help ? 0 : 2;
}

}   // namespace

std::string CallerText(const std::string &text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    uint32_t c = NextCharacter(text, &at, true);
    bool control = (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || (c >= 0x7F && c < 0xA0);
    AppendUtf8(&out, control ? 0xFFFD : c);
  }
  return out;
}

int CardsCommand(const char *program, int argc, char **argv, const StoreChoice &choice) {
  Options o;
  o.db = choice.db;
  const char *given = nullptr;   // --db
  long id = 0;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return Usage(program, choice, true);
    if (std::strcmp(a, "--db") == 0 && i + 1 < argc) {
      o.db = given = argv[++i];
    } else if (std::strcmp(a, "--list") == 0) {
      o.list = true;
    } else if (std::strcmp(a, "--json") == 0 && !o.csv) {
      o.json = true;
    } else if (std::strcmp(a, "--csv") == 0 && !o.json) {
      o.csv = true;
    } else if (std::strcmp(a, "--since") == 0 && i + 1 < argc && ParseTime(argv[i + 1], &o.since)) {
      o.hasSince = true;
      ++i;
    } else if (id == 0 && Number(a, 1, LONG_MAX, &id)) {
      o.id = id;
    } else {
      const char *why = "not an option or a call number";
      if (std::strcmp(a, "--db") == 0) {
        why = "the path is missing";
      } else if (std::strcmp(a, "--json") == 0 || std::strcmp(a, "--csv") == 0) {
        why = "one of --json and --csv, not both";
      } else if (std::strcmp(a, "--since") == 0 && i + 1 == argc) {
        why = "the time is missing";
      } else if (std::strcmp(a, "--since") == 0) {
        a = argv[i + 1];
        why = "not a time in UTC as 2026-12-26, 2026-12-26T05:00:00Z or \"2026-12-26 05:00:00\"";
      }
      std::fprintf(stderr, "%s cards: %s: %s\n", program, a, why);
      return Usage(program, choice, false);
    }
  }
  if (const char *why = given ? service::PasswordOnCommandLine(given) : nullptr) {
    std::fprintf(stderr, "%s cards: --db: %s\n", program, why);
    return 2;
  }
  o.name = service::StoreName(o.db);
  std::vector<Shown> shown;
  if (int rc = Load(program, o, &shown)) return rc;
  // Built whole before it is written, so that a failure halfway leaves no
  // half a document for another system to read.
  std::string out = o.json ? Json(o, shown) : o.csv ? Csv(shown) : Text(o, shown);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s cards: the output could not be written\n", program);
    return 1;
  }
  return 0;
}

int BackupCommand(const char *program, int argc, char **argv, const StoreChoice &choice) {
  std::string db = choice.db, to;
  const char *given = nullptr;   // --db
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return BackupUsage(program, choice, true);
    if (std::strcmp(a, "--db") == 0 && i + 1 < argc) {
      db = given = argv[++i];
    } else if (to.empty() && a[0] && a[0] != '-') {
      to = a;
    } else {
      std::fprintf(stderr, "%s backup: %s: %s\n", program, a,
                   std::strcmp(a, "--db") == 0 ? "the path is missing" : "not an option, or a second DEST");
      return BackupUsage(program, choice, false);
    }
  }
  if (to.empty()) {
    std::fprintf(stderr, "%s backup: DEST is missing\n", program);
    return BackupUsage(program, choice, false);
  }
  if (const char *why = given ? service::PasswordOnCommandLine(given) : nullptr) {
    std::fprintf(stderr, "%s backup: --db: %s\n", program, why);
    return 2;
  }
  if (service::StoreOnServer(db)) {
    std::fprintf(stderr,
                 "%s backup: the store %s is on a PostgreSQL server: pg_dump copies it as one snapshot, also\n"
                 "  while services write (pg_dump --format=custom --file=DEST and the same connection string)\n",
                 program, service::StoreName(db).c_str());
    return 2;
  }
  service::Store *store = OpenToRead(program, db);
  if (!store) return 1;
  int rc = service::BackupStore(store, to);
  if (rc)
    std::fprintf(stderr, "%s: no backup of %s: %s\n", program, db.c_str(), service::StoreError(store));
  else
    std::printf("%s: %s copied to %s\n", program, db.c_str(), to.c_str());
  service::CloseStore(store);
  return rc ? 1 : 0;
}

namespace {

int ForgetUsage(const char *program, const StoreChoice &choice, bool help) {
  std::fprintf(help ? stdout : stderr,
               "usage: %s forget %s ID...\n"
               "       %s forget %s --before TIME\n"
               "  removes the calls and their cards from the store, so that no copy is left in its files,\n"
               "  and says which; a running service goes on writing beside it\n"
               "%s"
               "  --before TIME           every call that started before TIME, in UTC: 2026-12-26,\n"
               "                          2026-12-26T05:00:00Z or \"2026-12-26 05:00:00\"\n",
               program, StoreSynopsis(choice), program, StoreSynopsis(choice), StoreUsage(choice).c_str());
  return help ? 0 : 2;
}

std::string IdList(const std::vector<int64_t> &ids) {
  std::string text;
  for (int64_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

}   // namespace

int ForgetCommand(const char *program, int argc, char **argv, const StoreChoice &choice) {
  std::string db = choice.db;
  const char *given = nullptr;   // --db
  std::vector<int64_t> ids;
  bool before = false;
  int64_t until = 0;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    long id;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return ForgetUsage(program, choice, true);
    if (std::strcmp(a, "--db") == 0 && i + 1 < argc) {
      db = given = argv[++i];
    } else if (std::strcmp(a, "--before") == 0 && !before && i + 1 < argc && ParseTime(argv[i + 1], &until)) {
      before = true;
      ++i;
    } else if (Number(a, 1, LONG_MAX, &id)) {
      ids.push_back(id);
    } else {
      const char *why = std::strcmp(a, "--db") == 0                        ? "the path is missing"
                        : std::strcmp(a, "--before") == 0 && before        ? "given twice"
                        : std::strcmp(a, "--before") == 0 && i + 1 == argc ? "the time is missing"
                        : std::strcmp(a, "--before") == 0                  ? "not a time in UTC"
                                                                           : "not an option or a call number";
      std::fprintf(stderr, "%s forget: %s: %s\n", program, a, why);
      return ForgetUsage(program, choice, false);
    }
  }
  if (ids.empty() == !before) {
    std::fprintf(stderr, "%s forget: %s\n", program, before ? "call numbers or --before, not both" : "which calls?");
    return ForgetUsage(program, choice, false);
  }
  if (const char *why = given ? service::PasswordOnCommandLine(given) : nullptr) {
    std::fprintf(stderr, "%s forget: --db: %s\n", program, why);
    return 2;
  }
  // Opened as for reading, so that no store is made where there is none;
  // forgetting is its one change.
  service::Store *store = OpenToRead(program, db);
  if (!store) return 1;
  std::vector<int64_t> forgotten;
  int rc = before ? service::ForgetCallsBefore(store, until, &forgotten) : service::ForgetCalls(store, ids, &forgotten);
  const std::string name = service::StoreName(db);
  if (rc < 0)
    std::fprintf(stderr, "%s forget: %s: %s\n", program, name.c_str(), service::StoreError(store));
  else if (forgotten.empty())
    std::printf("%s: no call forgotten in %s: none %s\n", program, name.c_str(),
                before ? "started before that time" : "of those numbers is stored");
  else
    std::printf("%s: forgot %zu %s in %s: %s\n", program, forgotten.size(), forgotten.size() == 1 ? "call" : "calls",
                name.c_str(), IdList(forgotten).c_str());
  if (rc > 0)
    std::fprintf(stderr,
                 "%s forget: the store's log still holds copies of them until its next checkpoint: a reader has\n"
                 "  it open (run forget again once it is done)\n",
                 program);
  service::CloseStore(store);
  return rc == 0 ? 0 : 1;
}

std::string CallsCsv(const std::vector<service::StoredCall> &calls) {
  std::vector<Shown> shown;
  for (const service::StoredCall &call : calls) shown.push_back(Shown{call, false, {}});
  return Csv(shown);
}

bool ParseUtcTime(std::string_view text, int64_t *ms) { return ParseTime(text, ms); }
