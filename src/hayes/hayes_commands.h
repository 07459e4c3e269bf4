// The commands that set a value of the modem's and nothing more, as the
// data modems of the V.32bis to V.90 years took them: one table of the
// basic and prefixed commands ("B", "&K", "\N", "#CID", "$SB", ...) with
// their ranges, and one of the extended parameters ("+DS", "+ES", ...) with
// a range for each of their values. The strict modem (korvel-line
// --strict) takes a small part of both, at narrower ranges.
#pragma once
#include <cstddef>
#include <string>

#include "hayes/hayes_settings.h"

namespace hayes {

struct HayesOption {
  const char *name;
  int max;
  int factory;     // -1: a command that acts at once and keeps nothing
  int strictMax;   // -1: not a command of the strict modem
};

struct HayesRange {
  int low, high, factory;
};

// Which modems take a command: the full one, the strict one, or both.
enum HayesModems { kFullModem = 1, kStrictModem = 2, kBothModems = 3 };

struct HayesParameter {
  const char *name;
  int modems;   // HayesModems
  bool hex;     // its values in hexadecimal, as +GCI's country code
  size_t count;
  HayesRange values[kHayesMaxValues];
};

extern const HayesOption kHayesOptions[];
extern const size_t kHayesOptionCount;
extern const HayesParameter kHayesParameters[];
extern const size_t kHayesParameterCount;

// The entry of a name as the modem takes it, or nullptr; max is the range
// it has there.
const HayesOption *FindHayesOption(const std::string &name, bool strict, int *max);
const HayesParameter *FindHayesParameter(const std::string &name, bool strict);

// The modulations of +MS, slowest first (the strict modem stops at V.34),
// and the numbers the older modems gave them in the same command
// ("+MS=11,1" for V.34).
extern const char *const kHayesCarriers[];
extern const size_t kHayesCarrierCount;
int HayesCarrierOfCode(int code);   // the index into kHayesCarriers, or -1
// Whether value k of a parameter is +MS's carrier, an index into
// kHayesCarriers that the modem shows and takes by its name.
inline bool IsCarrierValue(const HayesParameter &p, size_t k) { return k == 0 && std::string(p.name) == "+MS"; }

}   // namespace hayes
