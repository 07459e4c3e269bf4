// The modem's own texts: its identification, and its settings as the
// commands that read them show them. Numbers are written here digit by
// digit, not by printf: the DLL carries no C99 formatting of its own.
#include "hayes/hayes_texts.h"

namespace hayes {
namespace {

constexpr int kTopRate = 33600;   // the fastest line the modem says it runs (ATI0)
constexpr size_t kProfileWidth = 78;

// Who the modem says it is.
constexpr const char *kMaker = "KORVEL";
constexpr const char *kModel = "V.34 DATA MODEM";
constexpr const char *kRevision = "1.6";

// value in decimal, with leading zeros to width digits.
std::string Padded(int value, size_t width) {
  std::string digits = std::to_string(value);
  return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

std::string Hex(int value) {
  const char *digits = "0123456789ABCDEF";
  return {digits[(value >> 4) & 15], digits[value & 15]};
}

// A profile's settings in rows, then the S registers that have a use or a
// value. The strict modem shows one row, and no extended parameters.
std::string ProfileText(const HayesSettings &p, bool strict) {
  std::string text, row;
  auto add = [&](const std::string &item) {
    if (!strict && !row.empty() && row.size() + item.size() > kProfileWidth) {
      row.back() = '\n';
      text += row;
      row.clear();
    }
    row += item + " ";
  };
  auto flag = [&](const char *name, int value) { add(name + std::to_string(value)); };
  flag("E", p.echo);
  flag("L", p.volume);
  flag("M", p.speaker);
  flag("Q", p.quiet);
  add(std::string(1, p.method));
  flag("V", p.verbal);
  flag("X", p.results);
  flag("&C", p.dcd);
  flag("&D", p.dtr);
  for (const auto &[name, value] : p.options) flag(name.c_str(), value);
  for (const auto &[name, values] : p.parameters) {
    const HayesParameter *parameter = strict ? nullptr : FindHayesParameter(name, false);
    if (parameter) add(name + "=" + ParameterText(*parameter, values));
  }
  row.back() = '\n';
  text += row;
  int shown = 0;
  for (int r = 0; r < 256; ++r) {
    if (r > 12 && p.s[r] == 0) continue;
    text += shown % 8 == 0 ? (shown ? "\n" : "") : " ";
    text += "S" + Padded(r, 2) + ":" + RegisterText(p.s[r]);
    ++shown;
  }
  return text;
}

}   // namespace

std::string IdentityText(int which, const std::vector<uint32_t> &speeds, uint32_t lastSpeed) {
  std::string listed;
  for (uint32_t speed : speeds) listed += (listed.empty() ? "" : " ") + std::to_string(speed);
  switch (which) {
    case 0: return std::to_string(kTopRate);
    case 1: return "255";
    case 2: return "OK";
    case 3: return std::string(kMaker) + " " + kModel;
    case 4: return std::string("REVISION ") + kRevision;
    case 5: return "COUNTRY 00";
    case 6: return "V.34 V.32bis V.32 V.22bis V.22 V.21, V.42 LAPM, V.42bis";
    case 7: return "DTE SPEEDS " + listed;
    case 8: return std::string("DATA PUMP REVISION ") + kRevision;
    case 9: return "(1.0KVL0336\\MODEM\\" + std::string(kMaker) + " " + kModel + ")";
    case 10: return "OK";
    default:
      return lastSpeed ? "LAST CONNECT " + std::to_string(lastSpeed) + "\nPROTOCOL NONE\nCOMPRESSION NONE"
                       : "NO LAST CALL";
  }
}

bool ExtendedIdentityText(const std::string &name, bool strict, std::string *text) {
  const struct {
    const char *name, *text;
    bool strict;
  } identities[] = {
      {"+GMI", kMaker, true},
      {"+GMM", kModel, true},
      {"+GMR", kRevision, true},
      {"+GSN", "KV336-0000001", false},
      {"+GCAP", strict ? "+GCAP: +FCLASS,+MS" : "+GCAP: +FCLASS,+MS,+ES,+DS", true},
  };
  for (const auto &identity : identities) {
    if (name != identity.name || (strict && !identity.strict)) continue;
    *text = identity.text;
    return true;
  }
  return false;
}

std::string RegisterText(int value) { return Padded(value, 3); }

std::string ParameterText(const HayesParameter &p, const std::array<int, kHayesMaxValues> &values) {
  std::string text;
  for (size_t k = 0; k < p.count; ++k) {
    text += k ? "," : "";
    text += IsCarrierValue(p, k) ? std::string(kHayesCarriers[values[k]])
            : p.hex              ? Hex(values[k])
                                 : std::to_string(values[k]);
  }
  return text;
}

std::string RangesText(const HayesParameter &p) {
  std::string text;
  for (size_t k = 0; k < p.count; ++k) {
    const HayesRange &r = p.values[k];
    text += k ? ",(" : "(";
    if (IsCarrierValue(p, k)) {
      for (int c = 0; c <= r.high; ++c) text += (c ? "," : "") + std::string(kHayesCarriers[c]);
    } else if (p.hex) {
      text += Hex(r.low) + "-" + Hex(r.high);
    } else {
      text += std::to_string(r.low) + (r.high == r.low + 1 ? "," : "-") + std::to_string(r.high);
    }
    text += ")";
  }
  return text;
}

std::string ProfilesText(const HayesSettings &active, const HayesSettings &stored, bool strict) {
  return ProfileText(active, strict) + "\n\nSTORED PROFILE:\n" + ProfileText(stored, strict) +
         "\n\nTELEPHONE NUMBER: " + active.stored;
}

}   // namespace hayes
