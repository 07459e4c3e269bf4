// The Hayes modem: command lines, result codes, dialing the phone book, the
// call and the ways out of it. Everything happens inside a call from the
// computer side or the line, at the time that call gives; before acting on
// anything the modem first catches up with what came due by then.
#include "hayes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim {
namespace {

constexpr size_t kMaxLine = 255;   // characters of a command line, "AT" included
constexpr uint64_t kRecheck = 100;  // ms between looks at a far end that is not reached yet

// What a byte sent at a speed the modem does not answer at looks like: never
// a printable character, so it cannot pass for a command or a result.
uint8_t Garble(uint8_t byte) { return static_cast<uint8_t>(0x80 | (byte ^ 0x2A)); }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The numeric result code of a CONNECT at a speed; plain CONNECT (1) for a
// speed without a code of its own.
int ConnectCode(uint32_t speed) {
  static const struct {
    uint32_t speed;
    int code;
  } kCodes[] = {{1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},  {7200, 13},
                {12000, 14}, {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}};
  for (const auto &c : kCodes)
    if (c.speed == speed) return c.code;
  return 1;
}

// The commands that only set an option of the modem's, with their highest
// value and the factory's.
struct Option {
  const char *name;
  int max, factory;
};
constexpr Option kOptions[] = {
    {"B", 1, 0},   {"F", 12, 0},  {"N", 1, 1},   {"W", 2, 0},   {"&A", 3, 1},  {"&B", 2, 1},
    {"&G", 2, 0},  {"&H", 7, 0},  {"&I", 5, 0},  {"&K", 6, 3},  {"&M", 5, 4},  {"&N", 20, 0},
    {"&P", 3, 0},  {"&Q", 6, 5},  {"&R", 2, 1},  {"&S", 1, 0},  {"&Y", 3, 0},  {"\\N", 7, 3},
    {"\\Q", 3, 3}, {"%C", 3, 1},
};

const Option *FindOption(const std::string &name) {
  for (const Option &o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// The modulations of +MS, slowest first.
constexpr const char *kCarriers[] = {"V21", "V22", "V22B", "V23C", "V32", "V32B", "V34"};
constexpr int kTopRate = 33600;

// Who the modem says it is.
constexpr const char *kMaker = "KORVEL";
constexpr const char *kModel = "V.34 DATA MODEM";
constexpr const char *kRevision = "1.6";

// The values of an extended command, comma-separated, blanks dropped; an
// empty value keeps what was there. False when a value is not a number in
// 0..max or there are more than count.
bool Values(const std::string &args, size_t count, int max, std::vector<std::optional<int>> *values) {
  values->clear();
  std::string field;
  for (size_t i = 0; i <= args.size(); ++i) {
    if (i < args.size() && args[i] != ',') {
      field += args[i];
      continue;
    }
    if (field.empty()) {
      values->push_back(std::nullopt);
    } else {
      if (field.size() > 6 || !std::all_of(field.begin(), field.end(), IsDigit)) return false;
      int value = std::stoi(field);
      if (value > max) return false;
      values->push_back(value);
    }
    field.clear();
  }
  return values->size() <= count;
}

}  // namespace

PhoneEntry Answer(std::shared_ptr<FarEnd> farEnd, uint32_t speed, uint32_t after) {
  return {PhoneEntry::kAnswer, std::move(farEnd), speed, after};
}
PhoneEntry Busy(uint32_t after) { return {PhoneEntry::kBusy, nullptr, 0, after}; }
PhoneEntry NoAnswer() { return {PhoneEntry::kNoAnswer, nullptr, 0, 0}; }
PhoneEntry NoDialTone() { return {PhoneEntry::kNoDialTone, nullptr, 0, 0}; }

HayesModem::HayesModem(HayesConfig config) : config_(std::move(config)) { Reset(); }

bool HayesModem::Answers(uint32_t speed) const {
  return std::find(config_.speeds.begin(), config_.speeds.end(), speed) != config_.speeds.end();
}

HayesSettings HayesModem::Factory() const {
  HayesSettings settings;
  settings.dtr = config_.ignoreDtr ? 0 : 2;
  for (const Option &o : kOptions) settings.options[o.name] = o.factory;
  return settings;
}

// ATZ and a DTR drop under &D3: the stored profile, or the factory's.
void HayesModem::Reset() { settings_ = stored_ ? *stored_ : Factory(); }

// ---------------------------------------------------------------------------
// Input from the computer and the line.

void HayesModem::Receive(uint8_t byte, uint32_t speed, uint64_t now) {
  Advance(now);
  if (config_.silent) return;
  if (!dtr_ && settings_.dtr != 0) return;   // not ready while DTR is down
  bool readable = Answers(speed);
  switch (state_) {
    case State::kDialing:   // any character ends the dialing, as on every Hayes modem
      state_ = State::kCommand;
      outcomeAt_ = kNever;
      StopRinging();
      Report(kNoCarrier);
      break;
    case State::kOnline:
      OnlineByte(readable ? byte : Garble(byte));
      break;
    case State::kCommand:
    case State::kEscaped:
      if (readable) CommandByte(byte);
      break;
  }
  lastByteAt_ = now_;
}

void HayesModem::SetDtr(bool on, uint64_t now) {
  Advance(now);
  if (on == dtr_) return;
  dtr_ = on;
  if (on || settings_.dtr == 0) return;
  inLine_ = false;
  line_.clear();
  previous_ = 0;
  if (settings_.dtr == 1) {
    if (state_ == State::kOnline) Escape();
    return;
  }
  if (state_ != State::kCommand) {
    EndCall(state_ != State::kDialing);
    Report(kNoCarrier);
  }
  if (settings_.dtr == 3) Reset();
}

void HayesModem::SetSpeed(uint32_t speed, uint64_t now) {
  Advance(now);
  speed_ = speed;
}

void HayesModem::LoseCarrier(uint64_t now) {
  Advance(now);
  if (state_ != State::kOnline && state_ != State::kEscaped) return;
  EndCall(true);
  Report(kNoCarrier);
}

void HayesModem::Advance(uint64_t now) {
  now_ = std::max(now_, now);
  if (state_ == State::kDialing && now_ >= outcomeAt_) DialOutcome();
  if (state_ == State::kOnline && now_ >= escapeAt_) Escape();
  if (farEnd_) {
    std::shared_ptr<FarEnd> keep = farEnd_;   // it may hang up meanwhile
    keep->Advance(now_);
  }
}

uint64_t HayesModem::NextEvent() const {
  uint64_t next = kNever;
  if (state_ == State::kDialing) next = outcomeAt_;
  if (state_ == State::kOnline) next = std::min(next, escapeAt_);
  if (farEnd_) next = std::min(next, farEnd_->NextEvent());
  return next;
}

// ---------------------------------------------------------------------------
// Command mode.

// Echoes the byte and collects a command line: whatever comes before "AT"
// (or "at") is ignored, the line ends with S3, S5 takes back a character.
void HayesModem::CommandByte(uint8_t byte) {
  if (settings_.echo) Emit(static_cast<uint8_t>(byte ^ config_.echoMask));
  char c = static_cast<char>(byte);
  if (!inLine_) {
    if ((previous_ == 'A' && c == 'T') || (previous_ == 'a' && c == 't')) {
      inLine_ = true;
      line_.assign(1, static_cast<char>(previous_)).push_back(c);
      previous_ = 0;
    } else {
      previous_ = byte;
    }
    return;
  }
  if (byte == settings_.s[3]) {
    inLine_ = false;
    std::string line;
    line.swap(line_);
    commands_.push_back(line);
    Execute(line);
  } else if (byte == settings_.s[5]) {
    if (line_.size() > 2) line_.pop_back();
  } else if (byte >= 0x20 && byte != 0x7F && line_.size() <= kMaxLine) {
    line_ += c;   // one past the limit marks the line as too long
  }
}

// Runs the commands of one line in order: basic commands run together,
// extended ones ("+" and a name) end at ";" or the line's end. A command
// that is not known or has a value out of range stops the line with ERROR;
// those before it stay done. D, O, Z and &Z end the line.
void HayesModem::Execute(const std::string &line) {
  if (config_.errorAlways || line.size() > kMaxLine) {
    Report(kError);
    return;
  }
  size_t i = 2;
  auto number = [&]() {
    int value = 0;
    while (i < line.size() && IsDigit(line[i])) value = std::min(value * 10 + (line[i++] - '0'), 1000);
    return value;
  };
  auto readRegister = [&]() {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", settings_.s[register_]);
    Information(text);
  };
  auto writeRegister = [&]() {
    int value = number();
    if (value > 255) return false;
    settings_.s[register_] = static_cast<uint8_t>(value);
    return true;
  };
  bool answer = true;   // false when a swallowed H leaves the line without a result
  bool error = false;
  while (i < line.size() && !error) {
    char c = Upper(line[i++]);
    int value = 0;
    switch (c) {
      case ' ':
      case ';':
        break;
      case 'E':
      case 'V':
      case 'Q':
        value = number();
        error = value > 1;
        if (!error) (c == 'E' ? settings_.echo : c == 'V' ? settings_.verbal : settings_.quiet) = value;
        break;
      case 'X':
        value = number();
        error = value > 4;
        if (!error) settings_.results = value;
        break;
      case 'M':
      case 'L':
        value = number();
        error = value > 3;
        if (!error) (c == 'M' ? settings_.speaker : settings_.volume) = value;
        break;
      case 'T':
      case 'P':
        settings_.method = c;
        break;
      case 'I':
        value = number();
        error = value > 7;
        if (!error) Information(Identify(value));
        break;
      case 'H':
        value = number();
        error = value > 1;
        if (error) break;
        if (config_.ignoreHangUp) {
          answer = false;
        } else if (value == 0 && state_ == State::kEscaped) {
          EndCall(true);
        }
        break;
      case 'S':
        value = number();
        error = value > 255;
        if (error) break;
        register_ = value;
        if (i < line.size() && line[i] == '=') {
          ++i;
          error = !writeRegister();
        } else if (i < line.size() && line[i] == '?') {
          ++i;
          readRegister();
        }
        break;
      case '?':
        readRegister();
        break;
      case '=':
        error = !writeRegister();
        break;
      case '&':
      case '\\':
      case '%': {
        char what = i < line.size() ? Upper(line[i++]) : 0;
        std::string name{c, what};
        if (name == "&Z") {   // the stored number takes the rest of the line
          if (i < line.size() && IsDigit(line[i])) ++i;
          error = i >= line.size() || line[i] != '=';
          if (error) break;
          settings_.stored = line.substr(i + 1);
          Report(kOk);
          return;
        }
        value = number();
        const Option *option = FindOption(name);
        if (option) {
          error = value > option->max;
          if (!error) settings_.options[name] = value;
        } else if (name == "&F" && value <= 2) {
          settings_ = Factory();
        } else if (name == "&D" && value <= 3) {
          settings_.dtr = value;
        } else if (name == "&C" && value <= 1) {
          settings_.dcd = value;
        } else if (name == "&W" && value <= 1) {
          stored_ = settings_;
        } else if (name == "&V" && value <= 1) {
          Information(Profile(settings_) + "\n\nSTORED PROFILE:\n" + Profile(stored_ ? *stored_ : Factory()) +
                      "\n\nTELEPHONE NUMBER: " + settings_.stored);
        } else {
          error = true;
        }
        break;
      }
      case '+': {
        size_t start = i;
        while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
        std::string name = "+" + line.substr(start, i - start);
        std::transform(name.begin(), name.end(), name.begin(), Upper);
        char form = 0;   // 0 action, '?' read, 't' test, '=' set
        if (i < line.size() && line[i] == '?') {
          form = '?';
          ++i;
        } else if (i + 1 < line.size() && line[i] == '=' && line[i + 1] == '?') {
          form = 't';
          i += 2;
        } else if (i < line.size() && line[i] == '=') {
          form = '=';
          ++i;
        }
        size_t end = std::min(line.find(';', i), line.size());
        std::string args;
        for (size_t k = i; k < end; ++k)
          if (line[k] != ' ') args += line[k];
        i = end;
        error = (form != '=' && !args.empty()) || !Extended(name, form, args);
        break;
      }
      case 'Z':
        number();
        if (state_ == State::kEscaped) EndCall(true);
        Reset();
        Report(kOk);
        return;
      case 'O':
        number();
        if (state_ != State::kEscaped) {
          Report(kNoCarrier);
          return;
        }
        state_ = State::kOnline;
        lastByteAt_ = now_;
        pluses_ = 0;
        Report(kConnect);
        return;
      case 'D':
        if (state_ == State::kEscaped) {
          error = true;
          break;
        }
        Dial(line.substr(i));
        return;
      default: {
        const Option *option = FindOption(std::string(1, c));
        value = number();
        error = !option || value > option->max;
        if (!error) settings_.options[option->name] = value;
        break;
      }
    }
  }
  if (error) Report(kError);
  else if (answer) Report(kOk);
}

// An extended command in one of its forms; false answers ERROR.
bool HayesModem::Extended(const std::string &name, char form, const std::string &args) {
  std::vector<std::optional<int>> values;
  if (name == "+FCLASS") {   // a data modem: class 0 only
    if (form == '?' || form == 't') Information("0");
    return form == '=' ? args == "0" : form != 0;
  }
  if (name == "+IFC") {
    if (form == '?') Information("+IFC: " + std::to_string(settings_.ifc[0]) + "," + std::to_string(settings_.ifc[1]));
    if (form == 't') Information("+IFC: (0-2),(0-2)");
    if (form != '=') return form != 0;
    if (!Values(args, 2, 2, &values)) return false;
    for (size_t k = 0; k < values.size(); ++k)
      if (values[k]) settings_.ifc[k] = *values[k];
    return true;
  }
  if (name == "+MS") {
    if (form == '?') {
      std::string text = "+MS: " + settings_.carrier + "," + std::to_string(settings_.automode);
      for (int rate : settings_.rates) text += "," + std::to_string(rate);
      Information(text);
    }
    if (form == 't') {
      std::string carriers;
      for (const char *carrier : kCarriers) carriers += (carriers.empty() ? "" : ",") + std::string(carrier);
      const std::string rates = "(0-" + std::to_string(kTopRate) + ")";
      Information("+MS: (" + carriers + "),(0,1)," + rates + "," + rates + "," + rates + "," + rates);
    }
    if (form != '=') return form != 0;
    size_t comma = std::min(args.find(','), args.size());
    std::string carrier = args.substr(0, comma);
    carrier.erase(std::remove(carrier.begin(), carrier.end(), '"'), carrier.end());
    std::transform(carrier.begin(), carrier.end(), carrier.begin(), Upper);
    bool known = carrier.empty() || std::any_of(std::begin(kCarriers), std::end(kCarriers),
                                                [&](const char *c) { return carrier == c; });
    std::string rest = comma < args.size() ? args.substr(comma + 1) : "";
    if (!known || !Values(rest, 5, kTopRate, &values)) return false;
    if (!values.empty() && values[0] && *values[0] > 1) return false;
    if (!carrier.empty()) settings_.carrier = carrier;
    if (!values.empty() && values[0]) settings_.automode = *values[0];
    for (size_t k = 1; k < values.size(); ++k)
      if (values[k]) settings_.rates[k - 1] = *values[k];
    return true;
  }
  const struct {
    const char *name;
    std::string text;
  } identities[] = {
      {"+GMI", kMaker},
      {"+GMM", kModel},
      {"+GMR", kRevision},
      {"+GCAP", "+GCAP: +FCLASS,+MS"},
  };
  for (const auto &identity : identities) {
    if (name != identity.name) continue;
    if (form == 0) Information(identity.text);
    return form == 0 || form == 't';
  }
  return false;
}

// The texts of ATI0 to ATI7.
std::string HayesModem::Identify(int which) const {
  std::string speeds;
  for (uint32_t speed : config_.speeds) speeds += (speeds.empty() ? "" : " ") + std::to_string(speed);
  switch (which) {
    case 0: return "33600";
    case 1: return "255";
    case 2: return "OK";
    case 3: return std::string(kMaker) + " " + kModel;
    case 4: return std::string("REVISION ") + kRevision;
    case 5: return "COUNTRY 00";
    case 6: return "V.34 V.32bis V.32 V.22bis V.22 V.21, V.42 LAPM, V.42bis";
    default: return "DTE SPEEDS " + speeds;
  }
}

// A profile as &V shows it: the settings, then the S registers that have a
// use or a value.
std::string HayesModem::Profile(const HayesSettings &p) const {
  auto flag = [](const char *name, int value) { return std::string(name) + std::to_string(value) + " "; };
  std::string text = flag("E", p.echo) + flag("L", p.volume) + flag("M", p.speaker) + flag("Q", p.quiet) +
                     std::string(1, p.method) + " " + flag("V", p.verbal) + flag("X", p.results) +
                     flag("&C", p.dcd) + flag("&D", p.dtr);
  for (const auto &[name, value] : p.options) text += flag(name.c_str(), value);
  text.back() = '\n';
  int shown = 0;
  for (int r = 0; r < 256; ++r) {
    if (r > 12 && p.s[r] == 0) continue;
    char cell[16];
    std::snprintf(cell, sizeof cell, "%sS%02d:%03d", shown % 8 == 0 ? (shown ? "\n" : "") : " ", r, p.s[r]);
    text += cell;
    ++shown;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Dialing and the call.

// Takes the number and the method from the dial string and decides what the
// call will come to and when; a number that answers rings until its far end
// is reached (DialOutcome). Unknown numbers ring out like a number that does
// not answer.
void HayesModem::Dial(const std::string &dialString) {
  // DS dials the number that &Z stored.
  std::string dial = dialString;
  size_t first = dial.find_first_not_of(" TtPp");
  if (first != std::string::npos && Upper(dial[first]) == 'S') dial = dial.substr(0, first) + settings_.stored;
  std::string number;
  char method = settings_.method;
  for (char c : dial) {
    char u = Upper(c);
    if (u == 'T' || u == 'P') method = u;
    else if (IsDigit(u) || u == '*' || u == '#' || (u >= 'A' && u <= 'D')) number += u;
    // W , ; @ ! R and punctuation: nothing to simulate
  }
  settings_.method = method;
  dials_.push_back({dialString, number, method, now_});

  state_ = State::kDialing;   // already, for a far end that watches the modem as it is dialled
  auto found = phoneBook_.find(number);
  callee_ = found != phoneBook_.end() ? found->second : NoAnswer();
  const uint64_t carrierWait = uint64_t{settings_.s[7]} * 1000;
  const bool waitsForTone = settings_.results == 2 || settings_.results == 4;
  const bool reportsBusy = settings_.results >= 2;
  auto outcome = [&](Result result, uint64_t after) {
    outcome_ = result;
    outcomeAt_ = now_ + after;
  };
  if (!config_.dialTone || callee_.kind == PhoneEntry::kNoDialTone) {
    if (waitsForTone) outcome(kNoDialTone, uint64_t{settings_.s[6]} * 1000);
    else outcome(kNoCarrier, carrierWait);   // dialled blind into a dead line
  } else if (callee_.kind == PhoneEntry::kAnswer) {
    dialled_ = callee_.farEnd;
    ringEnd_ = now_ + callee_.after;
    carrierEnd_ = now_ + carrierWait;
    if (dialled_) dialled_->Dialled(now_);
    outcome_ = kConnect;
    outcomeAt_ = NextRing(dialled_ ? dialled_->Reached(now_) : Pickup::kAnswered);
  } else if (callee_.kind == PhoneEntry::kBusy && reportsBusy) {
    outcome(kBusy, callee_.after);
  } else {
    outcome(kNoCarrier, carrierWait);
  }
}

// A number that answers is looked at again and again while it rings: a
// far end reached over a network may answer, be busy or prove unreachable
// at any time, and the modem has no clock to be woken by.
void HayesModem::DialOutcome() {
  Result result = outcome_;
  if (result == kConnect) {
    const Pickup pickup = dialled_ ? dialled_->Reached(now_) : Pickup::kAnswered;
    if (pickup == Pickup::kUnreachable) {
      result = kNoCarrier;
    } else if (pickup == Pickup::kBusy && settings_.results >= 2) {
      result = kBusy;   // X0 and X1 know no busy tone: it rings on until S7
    } else if (pickup == Pickup::kAnswered && now_ >= ringEnd_) {
      // The call.
    } else if (now_ >= carrierEnd_) {
      result = kNoCarrier;
    } else {
      outcomeAt_ = NextRing(pickup);
      return;
    }
  }
  outcomeAt_ = kNever;
  if (result != kConnect) {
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
  Report(kConnect);
  if (farEnd_) {
    std::shared_ptr<FarEnd> keep = farEnd_;
    keep->Answer(link_, now_);
  }
}

// When to look at a ringing number again: at the end of the ring time once
// its far end has answered, before that while it has not, never past S7.
uint64_t HayesModem::NextRing(Pickup pickup) const {
  return std::min(carrierEnd_, pickup == Pickup::kAnswered ? ringEnd_ : now_ + kRecheck);
}

// The dial came to nothing: the far end being reached is told, once.
void HayesModem::StopRinging() {
  std::shared_ptr<FarEnd> dialled = std::move(dialled_);   // leaves dialled_ empty
  if (dialled) dialled->Cancel(now_);
}

// Data from the computer in online mode. "+++" escapes when the guard time
// S12 of silence comes before it and after it and the three come within
// the guard time of each other; the '+' characters are data all the same.
void HayesModem::OnlineByte(uint8_t byte) {
  const uint64_t quiet = now_ - lastByteAt_;
  const bool plus = !config_.ignoreEscape && settings_.s[2] <= 127 && byte == settings_.s[2];
  if (!plus) pluses_ = 0;
  else if (pluses_ >= 1 && pluses_ < 3 && (quiet < Guard() || Guard() == 0)) ++pluses_;
  else if (quiet >= Guard()) pluses_ = 1;
  else pluses_ = 0;
  escapeAt_ = pluses_ == 3 ? now_ + Guard() : kNever;
  if (farEnd_) {
    std::shared_ptr<FarEnd> keep = farEnd_;
    keep->Receive(byte, now_);
  }
}

void HayesModem::Escape() {
  state_ = State::kEscaped;
  pluses_ = 0;
  escapeAt_ = kNever;
  Report(kOk);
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
  modem_.Report(kNoCarrier);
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

// A result code: "\r\nOK\r\n" in words (V1), "0\r" in digits (V0), nothing
// under Q1. CONNECT carries the speed from X1 on.
void HayesModem::Report(Result result) {
  if (settings_.quiet) return;
  const std::string cr(1, static_cast<char>(settings_.s[3]));
  const std::string crlf = cr + static_cast<char>(settings_.s[4]);
  bool plain = result != kConnect || settings_.results == 0;
  if (!settings_.verbal) {
    EmitText(std::to_string(plain ? int{result} : ConnectCode(connectSpeed_)) + cr);
    return;
  }
  std::string word = result == kOk           ? "OK"
                     : result == kConnect    ? "CONNECT"
                     : result == kNoCarrier  ? "NO CARRIER"
                     : result == kError      ? "ERROR"
                     : result == kNoDialTone ? "NO DIAL TONE"
                                             : "BUSY";
  if (!plain) word += " " + std::to_string(connectSpeed_);
  EmitText(crlf + word + crlf);
}

// Information text, such as the value of an S register; a text of several
// lines gets S3 and S4 at each line break.
void HayesModem::Information(const std::string &text) {
  const std::string crlf{static_cast<char>(settings_.s[3]), static_cast<char>(settings_.s[4])};
  std::string lines;
  for (char c : text) lines += c == '\n' ? crlf : std::string(1, c);
  EmitText(settings_.verbal ? crlf + lines + crlf : lines + crlf);
}

}  // namespace sim
