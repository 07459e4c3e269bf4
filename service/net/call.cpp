// One call over TCP or TLS. It gets a service of its own once accepted (a
// TLS caller once its handshake is done) and a row in the store with its
// first line, so a connection that ends before one leaves nothing; the row
// is written again when its card is done (before the ACK that tells the
// caller so) and when it ends; a server killed in between leaves the call
// partial. A caller
// that floods, talks without end, trickles or holds its line loses its own
// call and nothing else.
#include "service/net/call.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "service/wall_clock.h"

namespace service {

void Log(const CallHost *host, const char *format, ...) {
  if (!host->options.log) return;
  va_list args;
  va_start(args, format);
  std::string line = LogTime() + "korvel-service: ";
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  line += text;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

namespace {

const char *OutcomeName(Outcome outcome) { return outcome == Outcome::kComplete ? "complete" : "partial"; }

// The call as the log names it: by its row, or by its caller while the
// store has not yet given it one.
std::string CallName(const Call *call) {
  return call->id >= 0 ? "call " + std::to_string(call->id) : "call from " + call->peer;
}

// Hands the store a write of the call, with the writes of this turn.
void HandWrite(CallHost *host, Call *call, CallWriteKind kind, const CallRecord &record) {
  if (kind == CallWriteKind::kOpen) {
    call->key = ++host->lastKey;
    host->writing[call->key] = call;
  }
  ++call->writing;
  host->turnWrites.push_back({call->key, CallWrite{kind, call->id, -1, record, 0, {}}});
}

// The call has ended: counted, and its last write handed to the store,
// after which its end is logged.
void StoreEndedCall(CallHost *host, Call *call, const CallRecord &record) {
  ServiceMetrics &m = host->metrics;
  --m.inProgress;
  if (!call->key) {   // no line came: no row
    ++m.silent;
    Log(host, "connection from %s: no line heard, no call stored (%s)", call->peer.c_str(),
        record.hungUp ? "the service hung up" : call->why.c_str());
    return;
  }
  ++(record.outcome == Outcome::kComplete ? m.complete : m.partial);
  m.naks += static_cast<uint64_t>(record.naks);
  char ending[400];
  std::snprintf(ending, sizeof ending,
                "from %s: %s, customer %s, %d blocks, %d NAKs, %zu bytes of card, %zu heard, %llu ms (%s)",
                call->peer.c_str(), OutcomeName(record.outcome),
                record.customer.empty() ? "-" : record.customer.c_str(), record.blocks, record.naks, record.data.size(),
                call->heard, static_cast<unsigned long long>(record.ended - record.started),
                record.hungUp ? "the service hung up" : call->why.c_str());
  call->ending = ending;
  call->cardBytes = record.data.size();
  HandWrite(host, call, CallWriteKind::kUpdate, record);
}

// The card is about to be acknowledged as complete: it is handed to the
// store, and the ACK waits until the store has it.
RegistrationService::Keeping StoreCard(CallHost *host, Call *call, const CallRecord &record) {
  HandWrite(host, call, CallWriteKind::kKeep, record);
  return RegistrationService::Keeping::kLater;
}

// The store has done a write of the call.
void WriteDone(CallHost *host, Call *call, const KeyedWrite &done, uint64_t now) {
  ServiceMetrics &m = host->metrics;
  const CallWrite &w = done.write;
  --call->writing;
  // A call without its row fails each write after it: counted once.
  if (call->rowRefused) return;
  if (w.rc) ++m.storeErrors;
  switch (w.kind) {
    case CallWriteKind::kOpen:
      if (w.rc == 0) {
        call->id = w.id;
        return;
      }
      Log(host, "connection from %s dropped: the store %s: %s", call->peer.c_str(), host->storeName.c_str(),
          w.error.c_str());
      call->rowRefused = true;
      call->out.clear();
      EndCall(call, "its row not stored", now);
      return;
    case CallWriteKind::kKeep:
      if (w.rc == 0) {
        call->finished = now;
      } else {
        Log(host, "%s: card not stored, not acknowledged: the store %s: %s", CallName(call).c_str(),
            host->storeName.c_str(), w.error.c_str());
      }
      call->turn = now;
      call->service.CardKept(w.rc == 0, now);
      return;
    case CallWriteKind::kUpdate:
      if (w.rc) {
        Log(host, "%s: not stored: the store %s: %s", CallName(call).c_str(), host->storeName.c_str(), w.error.c_str());
      } else if (w.call.outcome == Outcome::kComplete) {
        ++m.cardsStored;
        m.cardBytesStored += call->cardBytes;
      }
      Log(host, "%s %s", CallName(call).c_str(), call->ending.c_str());
      return;
  }
}

// A line refused is counted by its reason and logged with it; the caller
// hears only what the protocol answers.
void CountRefusal(CallHost *host, Call *call, const Exchange &ex) {
  if (ex.refusal == Refusal::kNone) return;
  ++host->metrics.refusals[static_cast<int>(ex.refusal)];
  std::string what = ex.block                            ? "block " + std::to_string(ex.block)
                     : ex.verdict == Verdict::kOutOfTurn ? std::string("a block")
                                                         : std::string("login text");
  Log(host, "%s: %s refused, %s: %s", CallName(call).c_str(), what.c_str(),
      ex.reply == Reply::kNak ? "NAK" : "no answer", RefusalText(ex.refusal));
}

// Writes what waits; answers false when the line is gone.
bool Flush(Call *call) {
  while (!call->out.empty()) {
    ssize_t n = send(call->fd, call->out.data(), call->out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    call->out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Closes the call's socket, after telling a TLS caller that the session
// ends (as far as the socket takes it at once).
void CloseLine(Call *call) {
  if (call->tls) {
    TlsClose(call->tls, &call->out);
    if (!call->out.empty()) send(call->fd, call->out.data(), call->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    FreeTlsStream(call->tls);
    call->tls = nullptr;
  }
  close(call->fd);
  call->done = true;
}

// A TLS caller gone before its handshake was done: nothing to store.
void DropBeforeHandshake(CallHost *host, Call *call, const std::string &why) {
  Log(host, "connection from %s: not taken, %s", call->peer.c_str(), why.c_str());
  CloseLine(call);
}

// A TLS caller's handshake is done: told BUSY, if every line was taken when
// it came, and then refused as a plain caller is; otherwise its call begins.
// Answers whether the call goes on.
bool TakeSecuredCaller(CallHost *host, Call *call, uint64_t now) {
  call->secured = true;
  call->stepped = now;
  if (call->busy) {
    TlsWrite(call->tls, kBusyWord, &call->out);
    TlsClose(call->tls, &call->out);
    // Past the handshake the socket's buffer is empty: a few records fit.
    send(call->fd, call->out.data(), call->out.size(), MSG_NOSIGNAL);
    shutdown(call->fd, SHUT_WR);
    FreeTlsStream(call->tls);
    call->tls = nullptr;
    call->done = true;
    host->refused.emplace_back(call->fd, now);
    ++host->metrics.busy;
    LogBusy(host, call->peer);
    return false;
  }
  BeginCall(host, call, now);
  return true;
}

// Hands what the caller said to its service; false once the call is over.
bool Hear(CallHost *host, Call *call, const uint8_t *bytes, size_t length, uint64_t now) {
  call->turn = now;
  for (size_t i = 0; i < length && !call->hungUp; ++i) {
    if (++call->heard > host->options.maxCallBytes) {
      EndCall(call, "more than a card's worth of bytes", now);
      return false;
    }
    if (bytes[i] == '\n') {
      call->stepped = now;
      // The call's row, asked for with its first line; the answers go on meanwhile.
      if (!call->key) HandWrite(host, call, CallWriteKind::kOpen, call->start);
    }
    call->service.Receive(bytes[i], now);
  }
  return !call->hungUp;
}

}   // namespace

void BeginCall(CallHost *host, Call *call, uint64_t now) {
  call->start.started = now;
  call->start.address = (call->tls ? "tls:" : "tcp:") + call->peer;
  call->start.startedAt = WallClockMs();
  call->service.Faults() = host->options.faults;
  call->service.Config().keepHistory = false;   // the store keeps the call; its exchanges need not stay
  call->service.OnCallEnded([host, call](const CallRecord &record) { StoreEndedCall(host, call, record); });
  call->service.OnCardDone([host, call](const CallRecord &record) { return StoreCard(host, call, record); });
  call->service.OnHeard([host, call](const CallRecord &, const Exchange &ex) { CountRefusal(host, call, ex); });
  ++host->metrics.inProgress;
  call->turn = now;
  call->Send(kReadyWord);
  call->service.Answer(*call, now);
  call->service.SetCaller(call->start.address, call->start.startedAt);
  call->answered = true;
}

void ReadCall(CallHost *host, Call *call, uint64_t now) {
  uint8_t buffer[4096];
  ssize_t n = recv(call->fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    const char *why = n == 0 ? "the caller hung up" : "the line broke";
    if (call->secured)
      EndCall(call, why, now);
    else
      DropBeforeHandshake(host, call, why);
    return;
  }
  if (!call->tls) {
    Hear(host, call, buffer, static_cast<size_t>(n), now);
    return;
  }
  TlsHeard(call->tls, buffer, static_cast<size_t>(n));
  std::string why;
  if (!call->secured) {
    int shaken = TlsAccept(call->tls, &call->out, &why);
    if (shaken < 0) DropBeforeHandshake(host, call, why);
    if (shaken <= 0 || !TakeSecuredCaller(host, call, now)) return;
  }
  // Every record that came in whole, so that none waits in OpenSSL unseen
  // by the poll.
  for (;;) {
    long got = TlsRead(call->tls, buffer, sizeof buffer, &call->out, &why);
    if (got == 0) return;
    if (got < 0) {
      EndCall(call, why.c_str(), now);
      return;
    }
    if (!Hear(host, call, buffer, static_cast<size_t>(got), now)) return;
  }
}

void TendCall(CallHost *host, Call *call, uint64_t now, uint64_t *next) {
  if (call->done) return;
  const ServerOptions &o = host->options;
  if (!call->secured) {
    // A caller to be refused gets no longer to hear so than a plain one.
    uint64_t bound = call->busy ? kRefusedMs : o.idleMs;
    if (!Flush(call))
      DropBeforeHandshake(host, call, "the line broke");
    else if (now - call->since >= bound)
      DropBeforeHandshake(host, call, "no TLS handshake in time");
    else
      *next = std::min(*next, call->since + bound);
    return;
  }
  call->turn = now;
  call->service.Advance(now);
  // Time while an answer is due is the service's, not the caller's.
  uint64_t stepBy = call->service.NextEvent() == hayes::kNever ? call->stepped + o.idleMs : hayes::kNever;
  uint64_t callBy = call->since + o.callMs;
  uint64_t graceBy = call->finished == hayes::kNever ? hayes::kNever : call->finished + o.graceMs;
  if (!Flush(call)) {
    EndCall(call, "the line broke", now);
  } else if (call->hungUp) {
    CloseLine(call);
  } else if (now >= stepBy) {
    EndCall(call, "no line heard or answered too long", now);
  } else if (now >= callBy) {
    EndCall(call, "longer than a call may last", now);
  } else if (now >= graceBy) {
    EndCall(call, "left open after its card", now);
  } else {
    *next = std::min({*next, call->service.NextEvent(), stepBy, callBy, graceBy});
  }
}

void HandTurnWrites(CallHost *host) {
  if (!host->turnWrites.empty()) SubmitWrites(host->writer, std::move(host->turnWrites));
  host->turnWrites.clear();
}

void TakeStoreWrites(CallHost *host, uint64_t now) {
  for (const KeyedWrite &done : TakeDoneWrites(host->writer)) {
    auto found = host->writing.find(done.key);
    if (found == host->writing.end()) continue;
    WriteDone(host, found->second, done, now);
  }
}

void LogBusy(const CallHost *host, const std::string &peer) {
  if (StoreBehind(host))
    Log(host, "call from %s refused: the store is behind, %zu writes waiting", peer.c_str(),
        WritesWaiting(host->writer) + host->turnWrites.size());
  else
    Log(host, "call from %s refused: %d calls going on", peer.c_str(), host->options.maxCalls);
}

bool StoreBehind(const CallHost *host) {
  return WritesWaiting(host->writer) + host->turnWrites.size() >= kStoreWritesPerLine * host->options.maxCalls;
}

void EndCall(Call *call, const char *why, uint64_t now) {
  if (call->done) return;
  call->why = why;
  if (call->answered) call->service.Ended(now);
  CloseLine(call);
}

}   // namespace service
