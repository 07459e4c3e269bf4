// The Hayes modem around its command interpreter: which bytes reach it, the
// modes, dialing the phone book, the call and the ways out of it.
// Everything happens inside a call from the computer side or the line, at
// the time that call gives; before acting on anything the modem first
// catches up with what came due by then.
#include "hayes/hayes.h"

#include <algorithm>

namespace hayes {
namespace {

// ms between looks at a far end that is not reached yet, for a caller that
// calls the modem only when it asks to be
constexpr uint64_t kRecheck = 10;

// What a byte sent at a speed the modem does not answer at looks like: never
// a printable character, so it cannot pass for a command or a result.
uint8_t Garble(uint8_t byte) { return static_cast<uint8_t>(0x80 | (byte ^ 0x2A)); }

}   // namespace

bool IsDialDigit(char c) {
  char u = Upper(c);
  return (u >= '0' && u <= '9') || u == '*' || u == '#' || (u >= 'A' && u <= 'D');
}

std::string DialDigits(const std::string &number) {
  std::string digits;
  for (char c : number)
    if (IsDialDigit(c)) digits += Upper(c);
  return digits;
}

PhoneEntry Answer(std::shared_ptr<FarEnd> farEnd, uint32_t speed, uint32_t after) {
  return {PhoneEntry::kAnswer, std::move(farEnd), speed, after};
}
PhoneEntry Busy(uint32_t after) { return {PhoneEntry::kBusy, nullptr, 0, after}; }
PhoneEntry NoAnswer() { return {PhoneEntry::kNoAnswer, nullptr, 0, 0}; }
PhoneEntry NoDialTone() { return {PhoneEntry::kNoDialTone, nullptr, 0, 0}; }

HayesModem::HayesModem(HayesConfig config) : config_(std::move(config)) {}

bool HayesModem::Answers(uint32_t speed) const {
  return std::find(config_.speeds.begin(), config_.speeds.end(), speed) != config_.speeds.end();
}

// ---------------------------------------------------------------------------
// Input from the computer and the line.

void HayesModem::Receive(uint8_t byte, uint32_t speed, uint64_t now) {
  Advance(now);
  Take(byte, speed);
}

// The far end is looked at once for all of them: a look may cost it a
// system call, which a block's thousand bytes would cost a thousand times.
// Online, the bytes reach it together too.
void HayesModem::Receive(std::string_view bytes, uint32_t speed, uint64_t now) {
  Advance(now);
  while (!bytes.empty()) {
    CatchUp();
    if (state_ == State::kOnline && Listens() && Answers(speed)) {
      bytes.remove_prefix(OnlineRun(bytes));
      continue;
    }
    Take(static_cast<uint8_t>(bytes.front()), speed);
    bytes.remove_prefix(1);
  }
}

// Whether the modem reads what the computer sends: not while DTR is down,
// unless &D0.
bool HayesModem::Listens() const { return !config_.silent && (dtr_ || Settings().dtr == 0); }

void HayesModem::Take(uint8_t byte, uint32_t speed) {
  if (!Listens()) return;
  bool readable = Answers(speed);
  switch (state_) {
    case State::kDialing:   // any character ends the dialing, as on every Hayes modem
      state_ = State::kCommand;
      outcomeAt_ = kNever;
      StopRinging();
      Report(HayesResult::kNoCarrier);
      break;
    case State::kOnline: OnlineByte(readable ? byte : Garble(byte)); break;
    case State::kCommand:
    case State::kEscaped:
      if (readable) interpreter_.Receive(byte);
      break;
  }
  lastByteAt_ = now_;
}

void HayesModem::SetDtr(bool on, uint64_t now) {
  Advance(now);
  if (on == dtr_) return;
  dtr_ = on;
  if (on || Settings().dtr == 0) return;
  interpreter_.DropLine();
  if (Settings().dtr == 1) {
    if (state_ == State::kOnline) Escape();
    return;
  }
  if (state_ != State::kCommand) {
    EndCall(state_ != State::kDialing);
    Report(HayesResult::kNoCarrier);
  }
  if (Settings().dtr == 3) interpreter_.Reset();
}

void HayesModem::SetSpeed(uint32_t speed, uint64_t now) {
  Advance(now);
  speed_ = speed;
}

void HayesModem::LoseCarrier(uint64_t now) {
  Advance(now);
  if (state_ != State::kOnline && state_ != State::kEscaped) return;
  EndCall(true);
  Report(HayesResult::kNoCarrier);
}

void HayesModem::Advance(uint64_t now) {
  now_ = std::max(now_, now);
  CatchUp();
  if (farEnd_) {
    std::shared_ptr<FarEnd> keep = farEnd_;   // it may hang up meanwhile
    keep->Advance(now_);
  }
}

// What of the modem's own has come due by now_.
void HayesModem::CatchUp() {
  if (state_ == State::kDialing && (now_ >= outcomeAt_ || reaching_)) DialOutcome();
  if (state_ == State::kOnline && now_ >= escapeAt_) Escape();
}

uint64_t HayesModem::NextEvent() const {
  uint64_t next = kNever;
  if (state_ == State::kDialing) next = outcomeAt_;
  if (state_ == State::kOnline) next = std::min(next, escapeAt_);
  if (farEnd_) next = std::min(next, farEnd_->NextEvent());
  return next;
}

// ---------------------------------------------------------------------------
// Dialing and the call.

// Takes the number and the method from the dial string and decides what the
// call will come to and when; a number that answers rings until its far end
// is reached (DialOutcome). Numbers neither the phone book nor the look-up
// knows ring out like a number that does not answer. In command mode (the
// dial string ended in ";") it only dials: no call, and no result of its
// own, since the command line goes on.
void HayesModem::Dial(const std::string &dialString, bool commandMode) {
  // DS dials the number that &Z stored.
  std::string dial = dialString;
  size_t first = dial.find_first_not_of(" TtPp");
  if (first != std::string::npos && Upper(dial[first]) == 'S') dial = dial.substr(0, first) + Settings().stored;
  std::string number;
  char method = Settings().method;
  for (char c : dial) {
    char u = Upper(c);
    if (u == 'T' || u == 'P')
      method = u;
    else if (IsDialDigit(u))
      number += u;
    // W , ; @ ! R and punctuation: nothing to simulate
  }
  interpreter_.Settings().method = method;
  dials_.push_back({dialString, number, method, now_});
  if (commandMode) return;

  state_ = State::kDialing;   // already, for a far end that watches the modem as it is dialled
  reaching_ = false;
  auto found = phoneBook_.find(number);
  if (found != phoneBook_.end())
    callee_ = found->second;
  else if (!lookUp_ || !lookUp_(number, &callee_))
    callee_ = NoAnswer();
  const uint64_t carrierWait = uint64_t{Settings().s[7]} * 1000;
  const bool waitsForTone = Settings().results == 2 || Settings().results >= 4;
  const bool reportsBusy = Settings().results >= 2;
  auto outcome = [&](HayesResult result, uint64_t after) {
    outcome_ = result;
    outcomeAt_ = now_ + after;
  };
  if (!config_.dialTone || callee_.kind == PhoneEntry::kNoDialTone) {
    if (waitsForTone)
      outcome(HayesResult::kNoDialTone, uint64_t{Settings().s[6]} * 1000);
    else
      outcome(HayesResult::kNoCarrier, carrierWait);   // dialled blind into a dead line
  } else if (callee_.kind == PhoneEntry::kAnswer) {
    dialled_ = callee_.farEnd;
    ringEnd_ = now_ + callee_.after;
    carrierEnd_ = now_ + carrierWait;
    if (dialled_) dialled_->Dialled(now_);
    outcome_ = HayesResult::kConnect;
    Ring(dialled_ ? dialled_->Reached(now_) : Pickup::kAnswered);
  } else if (callee_.kind == PhoneEntry::kBusy && reportsBusy) {
    outcome(HayesResult::kBusy, callee_.after);
  } else {
    outcome(HayesResult::kNoCarrier, carrierWait);
  }
}

// A number that answers is looked at again and again while it rings: a
// far end reached over a network may answer, be busy or prove unreachable
// at any time, and the modem has no clock to be woken by. Looked at as
// soon as it is, the call costs the connection's own time.
void HayesModem::DialOutcome() {
  HayesResult result = outcome_;
  if (result == HayesResult::kConnect) {
    const Pickup pickup = dialled_ ? dialled_->Reached(now_) : Pickup::kAnswered;
    if (pickup == Pickup::kUnreachable) {
      result = HayesResult::kNoCarrier;
    } else if (pickup == Pickup::kBusy && Settings().results >= 2) {
      result = HayesResult::kBusy;   // X0 and X1 know no busy tone: it rings on until S7
    } else if (pickup == Pickup::kAnswered && now_ >= ringEnd_) {
      // The call.
    } else if (now_ >= carrierEnd_) {
      result = HayesResult::kNoCarrier;
    } else {
      Ring(pickup);
      return;
    }
  }
  outcomeAt_ = kNever;
  reaching_ = false;
  if (result != HayesResult::kConnect) {
    StopRinging();
    state_ = State::kCommand;
    Report(result);
    return;
  }
  dialled_.reset();
  state_ = State::kOnline;
  connectSpeed_ = callee_.speed;
  farEnd_ = callee_.farEnd;
  lastByteAt_ = now_;
  pluses_ = 0;
  escapeAt_ = kNever;
  Report(HayesResult::kConnect);
  if (farEnd_) {
    std::shared_ptr<FarEnd> keep = farEnd_;
    keep->Answer(link_, now_);
  }
}

// When to look at a ringing number again: at the end of the ring time once
// its far end has answered, before that while it has not, never past S7.
void HayesModem::Ring(Pickup pickup) {
  reaching_ = pickup != Pickup::kAnswered;
  outcomeAt_ = std::min(carrierEnd_, reaching_ ? now_ + kRecheck : ringEnd_);
}

// The dial came to nothing: the far end being reached is told, once.
void HayesModem::StopRinging() {
  std::shared_ptr<FarEnd> dialled = std::move(dialled_);   // leaves dialled_ empty
  if (dialled) dialled->Cancel(now_);
}

// Data from the computer in online mode. "+++" escapes when the guard time
// S12 of silence comes before it and after it and the three come within
// the guard time of each other; the '+' characters are data all the same.
void HayesModem::CountTowardsEscape(uint8_t byte) {
  const uint64_t quiet = now_ - lastByteAt_;
  const bool plus = !config_.ignoreEscape && Settings().s[2] <= 127 && byte == Settings().s[2];
  if (!plus)
    pluses_ = 0;
  else if (pluses_ >= 1 && pluses_ < 3 && (quiet < Guard() || Guard() == 0))
    ++pluses_;
  else if (quiet >= Guard())
    pluses_ = 1;
  else
    pluses_ = 0;
  escapeAt_ = pluses_ == 3 ? now_ + Guard() : kNever;
}

void HayesModem::OnlineByte(uint8_t byte) {
  CountTowardsEscape(byte);
  if (farEnd_) {
    std::shared_ptr<FarEnd> keep = farEnd_;
    keep->Receive(byte, now_);
  }
}

// The bytes of one moment online, up to the one after which an escape is
// due at once (a guard time of 0), which the next byte must find made.
// Answers how many it took.
size_t HayesModem::OnlineRun(std::string_view bytes) {
  size_t taken = 0;
  while (taken < bytes.size()) {
    CountTowardsEscape(static_cast<uint8_t>(bytes[taken++]));
    lastByteAt_ = now_;
    if (escapeAt_ <= now_) break;
  }
  if (farEnd_) {
    std::shared_ptr<FarEnd> keep = farEnd_;
    keep->Receive(bytes.substr(0, taken), now_);
  }
  return taken;
}

// ATO in a call: online again, and the "+++" counted afresh.
void HayesModem::Call::Resume() {
  modem_.state_ = State::kOnline;
  modem_.lastByteAt_ = modem_.now_;
  modem_.pluses_ = 0;
  modem_.Report(HayesResult::kConnect);
}

void HayesModem::Escape() {
  state_ = State::kEscaped;
  pluses_ = 0;
  escapeAt_ = kNever;
  Report(HayesResult::kOk);
}

// Back to command mode without a call. The far end hears of it unless it
// hung up itself.
void HayesModem::EndCall(bool tellFarEnd) {
  StopRinging();
  state_ = State::kCommand;
  outcomeAt_ = kNever;
  escapeAt_ = kNever;
  pluses_ = 0;
  std::shared_ptr<FarEnd> farEnd = std::move(farEnd_);
  farEnd_.reset();
  if (farEnd && tellFarEnd) farEnd->Ended(now_);
}

void HayesModem::Link::Send(std::string_view bytes) {
  if (modem_.state_ != State::kOnline) return;   // nobody listens in command mode
  for (char c : bytes) modem_.Emit(static_cast<uint8_t>(c));
}

void HayesModem::Link::HangUp() {
  if (modem_.state_ != State::kOnline && modem_.state_ != State::kEscaped) return;
  modem_.EndCall(false);
  modem_.Report(HayesResult::kNoCarrier);
}

// ---------------------------------------------------------------------------
// Output.

void HayesModem::Emit(uint8_t byte) {
  if (!output_ || config_.silent) return;
  output_(speed_ == 0 || Answers(speed_) ? byte : Garble(byte));
}

void HayesModem::EmitText(const std::string &text) {
  for (char c : text) Emit(static_cast<uint8_t>(c));
}

}   // namespace hayes
