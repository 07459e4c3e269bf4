// The modem's own texts: who it says it is (I0 to I11, +GMI, +GMM, +GMR,
// +GSN, +GCAP) and how it shows its settings (an S register, an extended
// parameter's values and ranges, the profiles of &V). Texts only, their
// lines parted by "\n": the interpreter answers with them, at the line ends
// its S registers give.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hayes/hayes_commands.h"
#include "hayes/hayes_settings.h"

namespace hayes {

// The highest n of ATIn: the full modem's, and the strict one's.
constexpr int kLastIdentity = 11;
constexpr int kLastStrictIdentity = 7;

// The text of ATIn for n up to kLastIdentity. speeds are the DTE speeds
// (I7), lastSpeed the last call's CONNECT speed (I11), 0 before any call.
std::string IdentityText(int which, const std::vector<uint32_t> &speeds, uint32_t lastSpeed);

// The text of an identification command of the "+" family; false for any
// other name, and for +GSN, which the strict modem does not have.
bool ExtendedIdentityText(const std::string &name, bool strict, std::string *text);

// An S register's value, as "?" and &V show it.
std::string RegisterText(int value);

// An extended parameter's values, as "?" and &V show them.
std::string ParameterText(const HayesParameter &parameter, const std::array<int, kHayesMaxValues> &values);
// An extended parameter's ranges, as "=?" lists them.
std::string RangesText(const HayesParameter &parameter);

// What &V lists: the settings in use, the profile stored (or the factory's
// without one) and the number &Z stored.
std::string ProfilesText(const HayesSettings &active, const HayesSettings &stored, bool strict);

}   // namespace hayes
