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

// The call has ended: counted, written to the store, and logged.
void StoreEndedCall(CallHost *host, Call *call, const CallRecord &record) {
  ServiceMetrics &m = host->metrics;
  --m.inProgress;
  if (call->id < 0) {   // no row: no line came, or the store refused it (logged then)
    if (call->rowRefused) return;
    ++m.silent;
    Log(host, "connection from %s: no line heard, no call stored (%s)", call->peer.c_str(),
        record.hungUp ? "the service hung up" : call->why.c_str());
    return;
  }
  ++(record.outcome == Outcome::kComplete ? m.complete : m.partial);
  m.naks += static_cast<uint64_t>(record.naks);
  if (UpdateCall(host->store, call->id, record)) {
    ++m.storeErrors;
    Log(host, "call %lld: not stored: the store %s: %s", static_cast<long long>(call->id), host->storeName.c_str(),
        StoreError(host->store));
  } else if (record.outcome == Outcome::kComplete) {
    ++m.cardsStored;
    m.cardBytesStored += record.data.size();
  }
  Log(host, "call %lld from %s: %s, customer %s, %d blocks, %d NAKs, %zu bytes of card, %zu heard, %llu ms (%s)",
      static_cast<long long>(call->id), call->peer.c_str(), OutcomeName(record.outcome),
      record.customer.empty() ? "-" : record.customer.c_str(), record.blocks, record.naks, record.data.size(),
      call->heard, static_cast<unsigned long long>(record.ended - record.started),
      record.hungUp ? "the service hung up" : call->why.c_str());
}

// The card is about to be acknowledged as complete: it is committed first,
// and the start of the grace time noted; false when the store refuses.
bool StoreCard(CallHost *host, Call *call, const CallRecord &record) {
  if (KeepCardSoFar(host->store, call->id, record) == 0) {
    call->finished = call->turn;
    return true;
  }
  ++host->metrics.storeErrors;
  Log(host, "call %lld: card not stored, not acknowledged: the store %s: %s", static_cast<long long>(call->id),
      host->storeName.c_str(), StoreError(host->store));
  return false;
}

// A line refused is counted by its reason and logged with it; the caller
// hears only what the protocol answers.
void CountRefusal(CallHost *host, Call *call, const Exchange &ex) {
  if (ex.refusal == Refusal::kNone) return;
  ++host->metrics.refusals[static_cast<int>(ex.refusal)];
  std::string what = ex.block                            ? "block " + std::to_string(ex.block)
                     : ex.verdict == Verdict::kOutOfTurn ? std::string("a block")
                                                         : std::string("login text");
  Log(host, "call %lld: %s refused, %s: %s", static_cast<long long>(call->id), what.c_str(),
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
    Log(host, "call from %s refused: %d calls going on", call->peer.c_str(), host->options.maxCalls);
    return false;
  }
  BeginCall(host, call, now);
  return true;
}

// The caller's first line is about to be heard: the call gets its row, or,
// when the store refuses, ends unanswered.
bool OpenRow(CallHost *host, Call *call, uint64_t now) {
  call->id = OpenCall(host->store, call->start);
  if (call->id >= 0) return true;
  ++host->metrics.storeErrors;
  Log(host, "connection from %s dropped: the store %s: %s", call->peer.c_str(), host->storeName.c_str(),
      StoreError(host->store));
  call->rowRefused = true;
  call->out.clear();
  EndCall(call, "its row not stored", now);
  return false;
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
      if (call->id < 0 && !OpenRow(host, call, now)) return false;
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
  call->service.OnCardDone([host, call](const CallRecord &record) {
    return StoreCard(host, call, record) ? RegistrationService::Keeping::kKept : RegistrationService::Keeping::kNotKept;
  });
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

void EndCall(Call *call, const char *why, uint64_t now) {
  if (call->done) return;
  call->why = why;
  if (call->answered) call->service.Ended(now);
  CloseLine(call);
}

}   // namespace service
