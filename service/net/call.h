// One call of the network server, from its accept to its close: the
// connection's state, the bytes heard handed to the call's registration
// service, its TLS handshake, its row in the store, its bounds in time and
// bytes, and how it ends. The server's loop (service_server.cpp) accepts the
// calls, polls their sockets and calls these when a socket is ready or a
// call's time is up.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/metrics.h"
#include "service/net/service_server.h"
#include "service/net/tls_server.h"
#include "service/registration_service.h"
#include "service/store/store.h"
#include "service/store/store_writer.h"

namespace service {

constexpr uint64_t kRefusedMs = 2000;   // how long a refused caller gets to hang up
// New callers hear BUSY while the store has this many writes waiting for
// each line the service takes: a call hands three (its row, its card, its
// end), so a store this far behind holds the writes of calls long gone.
constexpr size_t kStoreWritesPerLine = 4;

struct Call;

// What the calls of one server share: its settings, its store and the
// store's writer, its counters and the callers it told BUSY. The server is
// one.
struct CallHost {
  ServerOptions options;
  Store *store = nullptr;
  StoreWriter *writer = nullptr;   // the store's, from the loop's start on
  std::string storeName;           // options.db as the log shows it: no password
  ServiceMetrics metrics;
  std::vector<KeyedWrite> turnWrites;             // the writes of this turn, handed at its end as one
  std::unordered_map<uint64_t, Call *> writing;   // the calls whose writes are not all done, by key
  uint64_t lastKey = 0;
  // Callers told BUSY, read until they hang up: closing on bytes unread
  // would reset the line and could lose the BUSY on its way.
  std::vector<std::pair<int, uint64_t>> refused;   // socket, when told
};

// A line of the service's log on stderr, unless the options are quiet.
void Log(const CallHost *host, const char *format, ...) __attribute__((format(printf, 2, 3)));

// One connection: the service's link to its caller.
struct Call final : hayes::FarEndLink {
  int fd = -1;
  TlsStream *tls = nullptr;   // null for a plain caller
  bool secured = true;        // the TLS handshake is done (a plain caller has none)
  bool busy = false;          // a TLS caller to be told BUSY once secured
  std::string peer;
  bool answered = false;     // its service took the call
  CallRecord start;          // its start, for the row it gets with its first line
  uint64_t key = 0;          // its name for the store's writer, once its row is asked for
  int64_t id = -1;           // its row in the store, once written: its number in the log
  bool rowRefused = false;   // the store refused its row
  int writing = 0;           // its writes handed to the store and not yet done
  std::string ending;        // the log's words on its end, said once its last write is done
  size_t cardBytes = 0;      // the bytes of its data at its end
  RegistrationService service;
  std::string out;                     // bytes for the socket not yet written
  bool hungUp = false;                 // the service dropped the line
  bool done = false;                   // closed; goes at the end of the round
  uint64_t since = 0;                  // when accepted
  uint64_t turn = 0;                   // the time of the service's turn being served
  uint64_t stepped = 0;                // the last line heard or answer sent
  uint64_t finished = hayes::kNever;   // when the card's end was acknowledged
  size_t heard = 0;
  std::string why;   // why the call ended, for the log

  void Send(std::string_view bytes) override {
    stepped = turn;
    if (tls)
      TlsWrite(tls, bytes, &out);
    else
      out.append(bytes);
  }
  void HangUp() override { hungUp = true; }
};

// Lets the call's service answer. Its row in the store opens with the
// caller's first line: a connection that ends before one stores nothing.
void BeginCall(CallHost *host, Call *call, uint64_t now);
// The call's socket is readable: what came is read, through its TLS session
// (its handshake first) for a TLS caller, and heard by its service; a
// caller gone ends the call.
void ReadCall(CallHost *host, Call *call, uint64_t now);
// Moves the call on to now: its due answers out, the call closed when the
// service hung up, the line broke or a bound ran out. Lowers *next to the
// time of the call's next event.
void TendCall(CallHost *host, Call *call, uint64_t now, uint64_t *next);
// Ends the call from the caller's side (unless the service hung up first)
// and closes its socket; the service stores the call as it ends.
void EndCall(Call *call, const char *why, uint64_t now);
// Hands the store's writer the writes of this turn.
void HandTurnWrites(CallHost *host);
// Takes the writes the store has done: a call learns its row, hears that
// its card is kept (its ACK goes out) or not (it hangs up), and its end is
// logged.
void TakeStoreWrites(CallHost *host, uint64_t now);
// Whether the store is so far behind that a new caller hears BUSY.
bool StoreBehind(const CallHost *host);
// Logs a caller told BUSY, and why.
void LogBusy(const CallHost *host, const std::string &peer);

}   // namespace service
