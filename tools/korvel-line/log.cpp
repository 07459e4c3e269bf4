// The run's log: what the modem of each line did, shown once each as the
// line's marks of what has been shown move on, and the service's verdicts as
// they are settled.
#include "tools/korvel-line/log.h"

#include <stdarg.h>

#include <cstdio>
#include <string>

#include "service/wall_clock.h"

namespace {

// Off until StartLog; Log and LogProgress both return at once while it is false.
bool logging = false;

// The switch has no default, so a compiler that warns about enum values left out of a switch can
// point here when a state is added. The "?" is for a value outside the enum.
const char *StateName(hayes::HayesModem::State state) {
  switch (state) {
    case hayes::HayesModem::State::kCommand: return "on hook, command mode";
    case hayes::HayesModem::State::kDialing: return "dialling";
    case hayes::HayesModem::State::kOnline: return "online";
    case hayes::HayesModem::State::kEscaped: return "in the call, command mode";
  }
  return "?";
}

const char *ReplyName(service::Reply reply) {
  switch (reply) {
    case service::Reply::kNone: return "no answer";
    case service::Reply::kLoginOk: return "Login OK #";
    case service::Reply::kAck: return "ACK";
    case service::Reply::kNak: return "NAK";
  }
  return "?";
}

}   // namespace

void LogHeard(const Line &line, const service::CallRecord &call, const service::Exchange &ex) {
  // A refused line's answer is followed by why.
  std::string answer = ReplyName(ex.reply);
  // A refused line reads like "NAK: " and the reason, in place of the bare answer.
  if (ex.refusal != service::Refusal::kNone) answer = answer + ": " + service::RefusalText(ex.refusal);
  // Points into answer, so it is taken only after the text is complete, as appending can move the
  // string's memory.
  const char *reply = answer.c_str();
  switch (ex.verdict) {
    case service::Verdict::kLogin:
      Log(line, "service: login of %s, protocol %d, block size %d, version %s -> %s", call.customer.c_str(),
          call.protocol, call.blocksize, call.version.c_str(), reply);
      break;
    case service::Verdict::kBadLogin: Log(line, "service: bad login text (%zu bytes) -> %s", ex.length, reply); break;
    case service::Verdict::kBlock:
      Log(line, "service: block %d, %zu bytes -> %s", ex.block, ex.data.size(), reply);
      break;
    case service::Verdict::kEndBlock: Log(line, "service: end block %d -> %s", ex.block, reply); break;
    case service::Verdict::kBadBlock:
      Log(line, "service: bad block %d (%zu bytes on the line) -> %s", ex.block, ex.length, reply);
      break;
    case service::Verdict::kOutOfTurn: Log(line, "service: out of turn (%zu bytes) -> %s", ex.length, reply); break;
  }
}

void StartLog(bool on) { logging = on; }

// Writes nothing when the log is off, though the caller has by then worked out the arguments.
void Log(const Line &line, const char *format, ...) {
  if (!logging) return;
  // A longer message is cut to 511 characters and its closing NUL, not written past the end.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "%sCOM%d %s\n", service::LogTime().c_str(), line.com, text);
}

// Compares the modem with the marks kept in the line and moves them on. It sees only the state at
// the time of the call, so a state entered and left between two calls is not shown.
void LogProgress(Line &line) {
  if (!logging) return;
  const auto &commands = line.modem->Commands();
  // line.commands counts the commands already shown. With 3 shown and 5 in the list, those at 3
  // and 4 are written and the mark ends at 5.
  for (; line.commands < commands.size(); ++line.commands) Log(line, "> %s", commands[line.commands].c_str());
  if (line.modem->GetState() != line.state) {
    line.state = line.modem->GetState();
    // The list of dials is tested before back(), which must not be called on an empty one. Without
    // a dial the plain state name is shown.
    if (line.state == hayes::HayesModem::State::kDialing && !line.modem->Dials().empty()) {
      const std::string &number = line.modem->Dials().back().number;
      std::string where;
      // The address is added only when the number is that of a remote, matched as exact text;
      // otherwise the number stands alone.
      for (const Remote &remote : line.remotes)
        if (remote.number == number) where = " (" + remote.address + ")";
      Log(line, "dialling %s%s", number.c_str(), where.c_str());
    } else {
      Log(line, "%s", StateName(line.state));
    }
  }
}
