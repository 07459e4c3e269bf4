// The AT command interpreter: command lines out of the computer's bytes,
// the basic commands, the "&", "\", "%" and "+" families, the options that
// are only remembered, and the texts the modem answers with (result codes,
// identification, the profile of &V).
#include "netmodem/hayes_interpreter.h"

#include <algorithm>

namespace sim {
namespace {

constexpr size_t kMaxLine = 255;   // characters of a command line, "AT" included

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z'); }

// The digits at *i, which it passes; 0 without any, 1000 for any value
// above that, so that every range check fails on it.
int Number(const std::string &line, size_t *i) {
  int value = 0;
  while (*i < line.size() && IsDigit(line[*i])) value = std::min(value * 10 + (line[(*i)++] - '0'), 1000);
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
      int value = 0;
      for (char c : field) value = value * 10 + (c - '0');
      if (value > max) return false;
      values->push_back(value);
    }
    field.clear();
  }
  return values->size() <= count;
}

// value in decimal, with leading zeros to width digits. Not printf: the
// DLL carries no C99 formatting of its own for this.
std::string Padded(int value, size_t width) {
  std::string digits = std::to_string(value);
  return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

// A profile as &V shows it: the settings, then the S registers that have a
// use or a value.
std::string Profile(const HayesSettings &p) {
  auto flag = [](const char *name, int value) { return std::string(name) + std::to_string(value) + " "; };
  std::string text = flag("E", p.echo) + flag("L", p.volume) + flag("M", p.speaker) + flag("Q", p.quiet) +
                     std::string(1, p.method) + " " + flag("V", p.verbal) + flag("X", p.results) +
                     flag("&C", p.dcd) + flag("&D", p.dtr);
  for (const auto &[name, value] : p.options) text += flag(name.c_str(), value);
  text.back() = '\n';
  int shown = 0;
  for (int r = 0; r < 256; ++r) {
    if (r > 12 && p.s[r] == 0) continue;
    text += shown % 8 == 0 ? (shown ? "\n" : "") : " ";
    text += "S" + Padded(r, 2) + ":" + Padded(p.s[r], 3);
    ++shown;
  }
  return text;
}

}  // namespace

HayesInterpreter::HayesInterpreter(const HayesConfig &config, HayesCall &call,
                                   std::function<void(const std::string &)> output)
    : config_(config), call_(call), output_(std::move(output)) {
  Reset();
}

HayesSettings HayesInterpreter::Factory() const {
  HayesSettings settings;
  settings.dtr = config_.ignoreDtr ? 0 : 2;
  for (const Option &o : kOptions) settings.options[o.name] = o.factory;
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
  } else if (byte >= 0x20 && byte != 0x7F && line_.size() <= kMaxLine) {
    line_ += c;   // one past the limit marks the line as too long
  }
}

void HayesInterpreter::DropLine() {
  inLine_ = false;
  line_.clear();
  previous_ = 0;
}

// Runs the commands of one line in order: basic commands run together,
// extended ones ("+" and a name) end at ";" or the line's end. A command
// that is not known or has a value out of range stops the line with ERROR;
// those before it stay done. D, O, Z and &Z end the line.
void HayesInterpreter::Execute(const std::string &line) {
  if (config_.errorAlways || line.size() > kMaxLine) {
    Report(HayesResult::kError);
    return;
  }
  size_t i = 2;
  bool answer = true;   // false when a swallowed H leaves the line without a result
  Step step = Step::kNext;
  while (i < line.size() && step == Step::kNext) {
    const char c = Upper(line[i++]);
    switch (c) {
      case '&': step = Ampersand(line, &i); break;
      case '\\': step = Backslash(line, &i); break;
      case '%': step = Percent(line, &i); break;
      case '+': step = Plus(line, &i); break;
      default: step = Basic(c, line, &i, &answer); break;
    }
  }
  if (step == Step::kError) Report(HayesResult::kError);
  else if (step == Step::kNext && answer) Report(HayesResult::kOk);
}

// A command of one letter (or "?" and "=" on the S register last named),
// its value at *i.
HayesInterpreter::Step HayesInterpreter::Basic(char command, const std::string &line, size_t *i, bool *answer) {
  int value = 0;
  switch (command) {
    case ' ':
    case ';':
      return Step::kNext;
    case 'E':
    case 'V':
    case 'Q':
      value = Number(line, i);
      if (value > 1) return Step::kError;
      (command == 'E' ? settings_.echo : command == 'V' ? settings_.verbal : settings_.quiet) = value;
      return Step::kNext;
    case 'X':
      value = Number(line, i);
      if (value > 4) return Step::kError;
      settings_.results = value;
      return Step::kNext;
    case 'M':
    case 'L':
      value = Number(line, i);
      if (value > 3) return Step::kError;
      (command == 'M' ? settings_.speaker : settings_.volume) = value;
      return Step::kNext;
    case 'T':
    case 'P':
      settings_.method = command;
      return Step::kNext;
    case 'I':
      value = Number(line, i);
      if (value > 7) return Step::kError;
      Information(Identify(value));
      return Step::kNext;
    case 'H':
      value = Number(line, i);
      if (value > 1) return Step::kError;
      if (config_.ignoreHangUp) *answer = false;
      else if (value == 0 && call_.Escaped()) call_.HangUp();
      return Step::kNext;
    case 'S':
      value = Number(line, i);
      if (value > 255) return Step::kError;
      register_ = value;
      if (*i < line.size() && line[*i] == '=') {
        ++*i;
        return WriteRegister(line, i);
      }
      if (*i < line.size() && line[*i] == '?') {
        ++*i;
        ReadRegister();
      }
      return Step::kNext;
    case '?':
      ReadRegister();
      return Step::kNext;
    case '=':
      return WriteRegister(line, i);
    case 'Z':
      Number(line, i);
      if (call_.Escaped()) call_.HangUp();
      Reset();
      Report(HayesResult::kOk);
      return Step::kEnded;
    case 'O':
      Number(line, i);
      if (call_.Escaped()) call_.Resume();
      else Report(HayesResult::kNoCarrier);
      return Step::kEnded;
    case 'D':
      if (call_.Escaped()) return Step::kError;
      call_.Dial(line.substr(*i));
      return Step::kEnded;
    default:
      return SetOption(std::string(1, command), Number(line, i));
  }
}

void HayesInterpreter::ReadRegister() {
  Information(Padded(settings_.s[register_], 3));
}

HayesInterpreter::Step HayesInterpreter::WriteRegister(const std::string &line, size_t *i) {
  const int value = Number(line, i);
  if (value > 255) return Step::kError;
  settings_.s[register_] = static_cast<uint8_t>(value);
  return Step::kNext;
}

// An option that is only remembered, in its range.
HayesInterpreter::Step HayesInterpreter::SetOption(const std::string &name, int value) {
  const Option *option = FindOption(name);
  if (!option || value > option->max) return Step::kError;
  settings_.options[name] = value;
  return Step::kNext;
}

// ---------------------------------------------------------------------------
// The families of "&", "\" and "%": a letter, then the value.

// The profiles (&F, &W, &V), DTR and DCD (&D, &C), the stored number (&Z)
// and options.
HayesInterpreter::Step HayesInterpreter::Ampersand(const std::string &line, size_t *i) {
  const char what = *i < line.size() ? Upper(line[(*i)++]) : 0;
  if (what == 'Z') {   // the stored number takes the rest of the line
    if (*i < line.size() && IsDigit(line[*i])) ++*i;
    if (*i >= line.size() || line[*i] != '=') return Step::kError;
    settings_.stored = line.substr(*i + 1);
    Report(HayesResult::kOk);
    return Step::kEnded;
  }
  const std::string name{'&', what};
  const int value = Number(line, i);
  if (FindOption(name)) return SetOption(name, value);
  if (what == 'F' && value <= 2) {
    settings_ = Factory();
  } else if (what == 'D' && value <= 3) {
    settings_.dtr = value;
  } else if (what == 'C' && value <= 1) {
    settings_.dcd = value;
  } else if (what == 'W' && value <= 1) {
    stored_ = settings_;
  } else if (what == 'V' && value <= 1) {
    Information(Profile(settings_) + "\n\nSTORED PROFILE:\n" + Profile(stored_ ? *stored_ : Factory()) +
                "\n\nTELEPHONE NUMBER: " + settings_.stored);
  } else {
    return Step::kError;
  }
  return Step::kNext;
}

// Error correction and flow control: options only.
HayesInterpreter::Step HayesInterpreter::Backslash(const std::string &line, size_t *i) {
  return OptionOf('\\', line, i);
}

// Compression: an option only.
HayesInterpreter::Step HayesInterpreter::Percent(const std::string &line, size_t *i) {
  return OptionOf('%', line, i);
}

// A letter of the family and the value.
HayesInterpreter::Step HayesInterpreter::OptionOf(char family, const std::string &line, size_t *i) {
  const char what = *i < line.size() ? Upper(line[(*i)++]) : 0;
  const std::string name{family, what};
  return SetOption(name, Number(line, i));
}

// ---------------------------------------------------------------------------
// The "+" family: extended commands.

// Takes the name, the form and the arguments, blanks dropped, up to ";" or
// the line's end.
HayesInterpreter::Step HayesInterpreter::Plus(const std::string &line, size_t *i) {
  const size_t start = *i;
  while (*i < line.size() && (IsAlnum(line[*i]) || line[*i] == '_')) ++*i;
  std::string name = "+" + line.substr(start, *i - start);
  std::transform(name.begin(), name.end(), name.begin(), Upper);
  char form = 0;   // 0 action, '?' read, 't' test, '=' set
  if (*i < line.size() && line[*i] == '?') {
    form = '?';
    ++*i;
  } else if (*i + 1 < line.size() && line[*i] == '=' && line[*i + 1] == '?') {
    form = 't';
    *i += 2;
  } else if (*i < line.size() && line[*i] == '=') {
    form = '=';
    ++*i;
  }
  const size_t end = std::min(line.find(';', *i), line.size());
  std::string args;
  for (size_t k = *i; k < end; ++k)
    if (line[k] != ' ') args += line[k];
  *i = end;
  return (form != '=' && !args.empty()) || !Extended(name, form, args) ? Step::kError : Step::kNext;
}

// An extended command in one of its forms; false answers ERROR.
bool HayesInterpreter::Extended(const std::string &name, char form, const std::string &args) {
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

// ---------------------------------------------------------------------------
// What the modem answers.

// The texts of ATI0 to ATI7.
std::string HayesInterpreter::Identify(int which) const {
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

// A result code: "\r\nOK\r\n" in words (V1), "0\r" in digits (V0), nothing
// under Q1. CONNECT carries the speed from X1 on.
void HayesInterpreter::Report(HayesResult result, uint32_t speed) {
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
  if (!plain) word += " " + std::to_string(speed);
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

}  // namespace sim
