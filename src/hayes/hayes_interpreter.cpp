// The AT command interpreter: command lines out of the computer's bytes,
// the basic commands, the prefixed families ("&", "\", "%", "*", "#", "$",
// "-"), the extended "+" commands, and the result codes. The commands that
// only set a value come from the tables of hayes_commands.h, the texts the
// modem answers with (identification, the profile of &V) from hayes_texts.h.
#include "hayes/hayes_interpreter.h"

#include <algorithm>

#include "hayes/hayes_texts.h"

namespace hayes {
namespace {

constexpr size_t kMaxLine = 255;    // characters of a command line after "AT"
constexpr int kBeyond = 10000000;   // stands for any value above every range

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return Upper(c) >= 'A' && Upper(c) <= 'Z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }
bool IsPrefix(char c) { return std::string("&\\%*#$-").find(c) != std::string::npos; }

// Blanks between and inside commands are skipped, as the modems skip them.
void Skip(const std::string &line, size_t *i) {
  while (*i < line.size() && line[*i] == ' ') ++*i;
}

// The next character after any blanks, in upper case, not taken; 0 at the
// line's end.
char Peek(const std::string &line, size_t *i) {
  Skip(line, i);
  return *i < line.size() ? Upper(line[*i]) : 0;
}

bool Take(const std::string &line, size_t *i, char c) {
  if (Peek(line, i) != c) return false;
  ++*i;
  return true;
}

// The digits at *i, blanks among them, which it passes; 0 without any,
// kBeyond for any value above that, so that every range check fails on it.
int Number(const std::string &line, size_t *i) {
  Skip(line, i);
  int value = 0;
  for (; *i < line.size() && (IsDigit(line[*i]) || line[*i] == ' '); ++*i)
    if (line[*i] != ' ') value = std::min(value * 10 + (line[*i] - '0'), kBeyond);
  return value;
}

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

// The modulation a call at a line speed runs, for the long connect message.
const char *Modulation(uint32_t speed) {
  return speed <= 300     ? "V21"
         : speed <= 1200  ? "V22"
         : speed <= 2400  ? "V22B"
         : speed <= 9600  ? "V32"
         : speed <= 14400 ? "V32B"
         : speed <= 33600 ? "V34"
                          : "V90";
}

// One value of an extended parameter: a number in its range, or for +MS's
// carrier a name (quoted or not) or, but on the strict modem, the number
// older modems gave it.
bool ParameterValue(const HayesParameter &p, size_t k, std::string field, bool strict, int *value) {
  const HayesRange &r = p.values[k];
  if (IsCarrierValue(p, k)) {
    field.erase(std::remove(field.begin(), field.end(), '"'), field.end());
    std::transform(field.begin(), field.end(), field.begin(), Upper);
    for (size_t c = 0; c < kHayesCarrierCount; ++c)
      if (field == kHayesCarriers[c] && static_cast<int>(c) <= r.high) *value = static_cast<int>(c);
    if (field.empty() || !IsDigit(field[0])) return *value >= 0;
    if (strict) return false;
  }
  if (field.empty() || field.size() > 6) return false;
  int number = 0;
  for (char c : field) {
    const char u = Upper(c);
    const int digit = IsDigit(u) ? u - '0' : p.hex && u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
    if (digit < 0) return false;
    number = number * (p.hex ? 16 : 10) + digit;
  }
  if (IsCarrierValue(p, k)) number = HayesCarrierOfCode(number);
  *value = number;
  return number >= r.low && number <= r.high;
}

// Where the values of a set form end on the full modem, as the families'
// modems read them: at the first character that cannot continue a value
// (a digit, a hexadecimal parameter's letter, a carrier's name in quotes
// or of letters and digits) or a comma before the next value. The next
// command begins there, ";" or not.
size_t ValuesEnd(const std::string &line, size_t i, const HayesParameter *p) {
  for (size_t k = 0;; ++k) {
    Skip(line, &i);
    const bool carrier = p && IsCarrierValue(*p, k) && i < line.size();
    if (carrier && line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      i = close == std::string::npos ? line.size() : close + 1;
    } else if (carrier && IsLetter(line[i])) {
      while (i < line.size() && IsAlnum(line[i])) ++i;
    } else {
      while (i < line.size() &&
             (IsDigit(line[i]) || line[i] == ' ' || (p && p->hex && Upper(line[i]) >= 'A' && Upper(line[i]) <= 'F')))
        ++i;
    }
    Skip(line, &i);
    if (i == line.size() || line[i] != ',') return i;
    ++i;
  }
}

}   // namespace

HayesInterpreter::HayesInterpreter(const HayesConfig &config, HayesCall &call,
                                   std::function<void(const std::string &)> output)
    : config_(config), call_(call), output_(std::move(output)) {
  Reset();
}

HayesSettings HayesInterpreter::Factory() const {
  HayesSettings settings;
  settings.dtr = config_.ignoreDtr ? 0 : 2;
  for (size_t k = 0; k < kHayesOptionCount; ++k) {
    const HayesOption &o = kHayesOptions[k];
    if (o.factory >= 0 && (o.strictMax >= 0 || !config_.strict)) settings.options[o.name] = o.factory;
  }
  for (size_t k = 0; k < kHayesParameterCount; ++k) {
    const HayesParameter &p = kHayesParameters[k];
    if (!(p.modems & (config_.strict ? kStrictModem : kFullModem))) continue;
    std::array<int, kHayesMaxValues> &values = settings.parameters[p.name];
    for (size_t v = 0; v < p.count; ++v) values[v] = p.values[v].factory;
  }
  return settings;
}

void HayesInterpreter::Reset() { settings_ = stored_ ? *stored_ : Factory(); }

// ---------------------------------------------------------------------------
// Command lines.

// Echoes the byte and collects a command line: whatever comes before "AT"
// (or "at") is ignored, the line ends with S3, S5 takes back a character.
void HayesInterpreter::Receive(uint8_t byte) {
  if (settings_.echo) output_(std::string(1, static_cast<char>(byte ^ config_.echoMask)));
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
  } else if (byte >= 0x20 && byte != 0x7F && line_.size() <= kMaxLine + 2) {
    line_ += c;   // one past the limit marks the line as too long
  }
}

void HayesInterpreter::DropLine() {
  inLine_ = false;
  line_.clear();
  previous_ = 0;
}

// Runs the commands of one line in order: basic commands run together,
// extended ones ("+" and a name) end at ";" or the line's end, or on the
// full modem where their form or their values end. A command
// that is not known or has a value out of range stops the line with ERROR,
// and the line changes no setting: what came before it is taken back.
// D, O, Z and &Z end the line.
void HayesInterpreter::Execute(const std::string &line) {
  if (config_.errorAlways || line.size() > kMaxLine + 2) {
    Report(HayesResult::kError);
    return;
  }
  const HayesSettings settings = settings_;
  const std::optional<HayesSettings> stored = stored_;
  const int selected = register_;
  size_t i = 2;
  bool answer = true;   // false when a swallowed H leaves the line without a result
  Step step = Step::kNext;
  while (step == Step::kNext && Peek(line, &i) != 0) {
    const char c = Upper(line[i++]);
    step = c == '+' ? Plus(line, &i) : IsPrefix(c) ? Prefixed(c, line, &i) : Basic(c, line, &i, &answer);
  }
  if (step == Step::kError) {
    settings_ = settings;
    stored_ = stored;
    register_ = selected;
    Report(HayesResult::kError);
  } else if (step == Step::kNext && answer) {
    Report(HayesResult::kOk);
  }
}

// A command of one letter (or "?" and "=" on the S register last named),
// its value at *i.
HayesInterpreter::Step HayesInterpreter::Basic(char command, const std::string &line, size_t *i, bool *answer) {
  int value = 0;
  switch (command) {
    case ';': return Step::kNext;
    case 'E':
    case 'V':
    case 'Q':
      value = Number(line, i);
      if (value > 1) return Step::kError;
      (command == 'E' ? settings_.echo : command == 'V' ? settings_.verbal : settings_.quiet) = value;
      return Step::kNext;
    case 'X':
      value = Number(line, i);
      if (value > (config_.strict ? 4 : 7)) return Step::kError;
      settings_.results = value;
      return Step::kNext;
    case 'M':
    case 'L':
      value = Number(line, i);
      if (value > 3) return Step::kError;
      (command == 'M' ? settings_.speaker : settings_.volume) = value;
      return Step::kNext;
    case 'T':
    case 'P': settings_.method = command; return Step::kNext;
    case 'I':
      value = Number(line, i);
      if (value > (config_.strict ? kLastStrictIdentity : kLastIdentity)) return Step::kError;
      Information(IdentityText(value, config_.speeds, lastSpeed_));
      return Step::kNext;
    case 'H':
      value = Number(line, i);
      if (value > 1) return Step::kError;
      if (config_.ignoreHangUp)
        *answer = false;
      else if (value == 0 && call_.Escaped())
        call_.HangUp();
      return Step::kNext;
    case 'S':   // Sn alone selects register n for "?" and "="
      value = Number(line, i);
      if (value > 255) return Step::kError;
      register_ = value;
      if (Take(line, i, '=')) return WriteRegister(line, i);
      if (Take(line, i, '?')) ReadRegister();
      return Step::kNext;
    case '?': ReadRegister(); return Step::kNext;
    case '=': return WriteRegister(line, i);
    case 'Z':
      Number(line, i);
      if (call_.Escaped()) call_.HangUp();
      Reset();
      Report(HayesResult::kOk);
      return Step::kEnded;
    case 'O':
      Number(line, i);
      if (call_.Escaped())
        call_.Resume();
      else
        Report(HayesResult::kNoCarrier);
      return Step::kEnded;
    case 'A':   // no line ever rings here: nothing to answer
      if (config_.strict || call_.Escaped()) return Step::kError;
      Report(HayesResult::kNoCarrier);
      return Step::kEnded;
    case 'D': return Dial(line, i);
    default: return SetOption(std::string(1, command), Number(line, i));
  }
}

// D and the rest of the line, for the modem to dial. DL dials again what
// the last D did; a ";" leaves the modem in command mode, and the commands
// after it run on.
HayesInterpreter::Step HayesInterpreter::Dial(const std::string &line, size_t *i) {
  if (call_.Escaped()) return Step::kError;
  const std::string rest = line.substr(*i);
  if (config_.strict) {
    call_.Dial(rest, false);
    return Step::kEnded;
  }
  const size_t semicolon = rest.find(';');
  std::string dial = rest.substr(0, semicolon);
  const size_t first = dial.find_first_not_of(" TtPp");
  if (first != std::string::npos && Upper(dial[first]) == 'L') {
    if (lastDial_.empty()) return Step::kError;
    dial = lastDial_;
  } else {
    lastDial_ = dial;
  }
  if (semicolon == std::string::npos) {
    call_.Dial(dial, false);
    return Step::kEnded;
  }
  call_.Dial(dial, true);
  *i += semicolon + 1;
  return Step::kNext;
}

void HayesInterpreter::ReadRegister() { Information(RegisterText(settings_.s[register_])); }

HayesInterpreter::Step HayesInterpreter::WriteRegister(const std::string &line, size_t *i) {
  const int value = Number(line, i);
  if (value > 255) return Step::kError;
  settings_.s[register_] = static_cast<uint8_t>(value);
  return Step::kNext;
}

// A command of the tables, in its range; one that acts at once keeps
// nothing.
HayesInterpreter::Step HayesInterpreter::SetOption(const std::string &name, int value) {
  int max = 0;
  const HayesOption *option = FindHayesOption(name, config_.strict, &max);
  if (!option || value > max) return Step::kError;
  if (option->factory >= 0) settings_.options[name] = value;
  return Step::kNext;
}

// An option's value, 0 where the modem has none.
int HayesInterpreter::Option(const char *name) const {
  auto found = settings_.options.find(name);
  return found == settings_.options.end() ? 0 : found->second;
}

// ---------------------------------------------------------------------------
// The prefixed families: "&", "\", "%", "*" and "-" with a letter, "#" and
// "$" with a name of letters ("#CID", "$SB") that also takes "=", "?" and
// "=?". Then the value.

HayesInterpreter::Step HayesInterpreter::Prefixed(char prefix, const std::string &line, size_t *i) {
  const bool word = prefix == '#' || prefix == '$';
  std::string name(1, prefix);
  while (IsLetter(Peek(line, i))) {
    name += Upper(line[(*i)++]);
    if (!word) break;
  }
  if (name == "&Z") {   // the stored number takes the rest of the line
    if (*i < line.size() && IsDigit(line[*i])) ++*i;
    if (!Take(line, i, '=')) return Step::kError;
    settings_.stored = line.substr(*i);
    Report(HayesResult::kOk);
    return Step::kEnded;
  }
  int max = 0;
  if (word && FindHayesOption(name, config_.strict, &max)) {
    const bool set = Take(line, i, '=');
    if (set && Take(line, i, '?')) {
      Information("(0-" + std::to_string(max) + ")");
      return Step::kNext;
    }
    if (!set && Take(line, i, '?')) {
      Information(std::to_string(Option(name.c_str())));
      return Step::kNext;
    }
  }
  const int value = Number(line, i);
  if (prefix == '&' && name.size() == 2 && std::string("FDCWV").find(name[1]) != std::string::npos)
    return Profiles(name[1], value);
  return SetOption(name, value);
}

// The profiles (&F, &W, &V) and what DTR and DCD do (&D, &C).
HayesInterpreter::Step HayesInterpreter::Profiles(char what, int value) {
  if (what == 'F' && value <= 2) {
    settings_ = Factory();
  } else if (what == 'D' && value <= 3) {
    settings_.dtr = value;
  } else if (what == 'C' && value <= 1) {
    settings_.dcd = value;
  } else if (what == 'W' && value <= 1) {
    stored_ = settings_;
  } else if (what == 'V' && value <= 1) {
    Information(ProfilesText(settings_, stored_ ? *stored_ : Factory(), config_.strict));
  } else {
    return Step::kError;
  }
  return Step::kNext;
}

// ---------------------------------------------------------------------------
// The "+" family: extended commands.

// Takes the name, the form and the arguments, blanks dropped. The strict
// modem reads them up to ";" or the line's end; the full one ends the
// command where its form ends, a set form where its values end, and a
// value left empty before the next command takes that command for the
// value: ERROR.
HayesInterpreter::Step HayesInterpreter::Plus(const std::string &line, size_t *i) {
  Skip(line, i);
  const size_t start = *i;
  while (*i < line.size() && (IsAlnum(line[*i]) || line[*i] == '_')) ++*i;
  std::string name = "+" + line.substr(start, *i - start);
  std::transform(name.begin(), name.end(), name.begin(), Upper);
  char form = 0;   // 0 action, '?' read, 't' test, '=' set
  if (Take(line, i, '?')) {
    form = '?';
  } else if (Take(line, i, '=')) {
    form = Take(line, i, '?') ? 't' : '=';
  }
  const HayesParameter *parameter = FindHayesParameter(name, config_.strict);
  size_t end = *i;
  if (config_.strict)
    end = std::min(line.find(';', *i), line.size());
  else if (form == '=')
    end = ValuesEnd(line, *i, parameter);
  std::string args;
  for (size_t k = *i; k < end; ++k)
    if (line[k] != ' ') args += line[k];
  *i = end;
  const char next = Peek(line, i);
  if (!config_.strict && form == '=' && next != 0 && next != ';' && (args.empty() || args.back() == ','))
    return Step::kError;
  return (form != '=' && !args.empty()) || !Extended(name, parameter, form, args) ? Step::kError : Step::kNext;
}

// An extended command in one of its forms, with its parameter if it is
// one; false answers ERROR.
bool HayesInterpreter::Extended(const std::string &name, const HayesParameter *parameter, char form,
                                const std::string &args) {
  if (name == "+FCLASS") {   // a data modem: class 0 only
    if (form == '?' || form == 't') Information("0");
    return form == '=' ? args == "0" : form != 0;
  }
  std::string identity;
  if (ExtendedIdentityText(name, config_.strict, &identity)) {
    if (form == 0) Information(identity);
    return form == 0 || form == 't';
  }
  if (!parameter) return false;
  std::array<int, kHayesMaxValues> &values = settings_.parameters[name];
  if (form == '?') Information(name + ": " + ParameterText(*parameter, values));
  if (form == 't') Information(name + ": " + RangesText(*parameter));
  if (form == 0) return !config_.strict;   // the bare form keeps the values
  return form != '=' || SetParameter(*parameter, args, &values);
}

// The comma-separated values of a set form; an empty one keeps what was
// there. False, with nothing changed, when a value is out of its range or
// there are more than the parameter has.
bool HayesInterpreter::SetParameter(const HayesParameter &parameter, const std::string &args,
                                    std::array<int, kHayesMaxValues> *values) const {
  std::array<int, kHayesMaxValues> set = *values;
  size_t start = 0;
  for (size_t k = 0;; ++k) {
    const size_t end = std::min(args.find(',', start), args.size());
    if (k >= parameter.count) return false;
    int value = -1;
    if (end > start && !ParameterValue(parameter, k, args.substr(start, end - start), config_.strict, &value))
      return false;
    if (end > start) set[k] = value;
    if (end == args.size()) break;
    start = end + 1;
  }
  *values = set;
  return true;
}

// ---------------------------------------------------------------------------
// What the modem answers.

// A result code: "\r\nOK\r\n" in words (V1), "0\r" in digits (V0), nothing
// under Q1. CONNECT carries the speed from X1 on; in words, W1 tells the
// carrier and the protocol first, and \V1 and \V2 add the protocol (none
// on a line without error control) and the modulation.
void HayesInterpreter::Report(HayesResult result, uint32_t speed) {
  if (result == HayesResult::kConnect && speed) lastSpeed_ = speed;
  if (settings_.quiet) return;
  const std::string cr(1, static_cast<char>(settings_.s[3]));
  const std::string crlf = cr + static_cast<char>(settings_.s[4]);
  bool plain = result != HayesResult::kConnect || settings_.results == 0;
  if (!settings_.verbal) {
    output_(std::to_string(plain ? static_cast<int>(result) : ConnectCode(speed)) + cr);
    return;
  }
  std::string word = result == HayesResult::kOk           ? "OK"
                     : result == HayesResult::kConnect    ? "CONNECT"
                     : result == HayesResult::kNoCarrier  ? "NO CARRIER"
                     : result == HayesResult::kError      ? "ERROR"
                     : result == HayesResult::kNoDialTone ? "NO DIAL TONE"
                                                          : "BUSY";
  if (!plain) {
    word += " " + std::to_string(speed);
    if (!config_.strict && Option("W") == 1)
      output_(crlf + "CARRIER " + std::to_string(speed) + crlf + crlf + "PROTOCOL: NONE" + crlf);
    const int form = config_.strict ? 0 : Option("\\V");
    if (form == 2) word += std::string("/") + Modulation(speed);
    if (form) word += "/NONE";
  }
  output_(crlf + word + crlf);
}

// Information text, such as the value of an S register; a text of several
// lines gets S3 and S4 at each line break.
void HayesInterpreter::Information(const std::string &text) {
  const std::string crlf{static_cast<char>(settings_.s[3]), static_cast<char>(settings_.s[4])};
  std::string lines;
  for (char c : text) lines += c == '\n' ? crlf : std::string(1, c);
  output_(settings_.verbal ? crlf + lines + crlf : lines + crlf);
}

}   // namespace hayes
