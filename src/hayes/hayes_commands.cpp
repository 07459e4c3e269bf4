// The tables of the commands that only set a value: the union of what the
// chipset families of the era's data modems documented (Rockwell/Conexant,
// USRobotics/3Com, Lucent/Agere, ZyXEL, Multi-Tech, Zoom, Intel, Motorola,
// Microcom, Hayes' own) and of V.250, each with its range. Data only, so
// that the network modem inside the DLL carries them cheaply.
#include "hayes/hayes_commands.h"

namespace hayes {

// Name, highest value, factory value, highest value on the strict modem.
const HayesOption kHayesOptions[] = {
    // Basic commands: modulation (B), carrier (C), online echo or line
    // modulation (F), automode (N), speed reporting (W), long space (Y).
    {"B", 16, 0, 1},
    {"C", 1, 1, -1},
    {"F", 12, 0, 12},
    {"N", 1, 1, 1},
    {"W", 2, 0, 2},
    {"Y", 1, 0, -1},
    // "&": ARQ results, serial rate, error control (Multi-Tech &E), guard
    // tone, flow control, jack, leased line, link mode, dial pulses,
    // async/sync, RTS/CTS, DSR, tests, trellis, sync clock, profile.
    {"&A", 3, 1, 3},
    {"&B", 2, 1, 2},
    {"&E", 15, 1, -1},
    {"&G", 2, 0, 2},
    {"&H", 7, 0, 7},
    {"&I", 5, 0, 5},
    {"&J", 1, 0, -1},
    {"&K", 6, 3, 6},
    {"&L", 1, 0, -1},
    {"&M", 5, 4, 5},
    {"&N", 20, 0, 20},
    {"&P", 3, 0, 3},
    {"&Q", 9, 5, 6},
    {"&R", 2, 1, 2},
    {"&S", 5, 0, 1},
    {"&T", 8, -1, -1},
    {"&U", 1, 0, -1},
    {"&X", 2, 0, -1},
    {"&Y", 3, 0, 3},
    // "\": MNP block size, break, buffering, flow control on the line, speed
    // adjustment, break handling, stream mode, error control, inactivity,
    // connect message form (acts), XON/XOFF pass-through.
    {"\\A", 3, 1, -1},
    {"\\B", 9, -1, -1},
    {"\\C", 2, 0, -1},
    {"\\E", 1, 0, -1},
    {"\\G", 1, 0, -1},
    {"\\J", 1, 0, -1},
    {"\\K", 5, 5, -1},
    {"\\L", 1, 0, -1},
    {"\\N", 7, 3, 7},
    {"\\Q", 3, 3, 3},
    {"\\T", 90, 0, -1},
    {"\\V", 2, 0, -1},
    {"\\X", 1, 0, -1},
    // "%": the blacklist shown, compression, line quality monitor and
    // fallback, fall forward.
    {"%B", 0, -1, -1},
    {"%C", 3, 1, 3},
    {"%E", 2, 1, -1},
    {"%G", 1, 0, -1},
    // The rest: error control (*E), caller ID and the modem's class (#),
    // speed conversion and the two speeds (Multi-Tech $), calling tone and
    // extended services (-).
    {"*E", 3, 0, -1},
    {"#CID", 2, 0, -1},
    {"#CLS", 8, 0, -1},
    {"$BA", 1, 0, -1},
    {"$MB", 56000, 33600, -1},
    {"$SB", 115200, 115200, -1},
    {"-C", 1, 0, -1},
    {"-K", 2, 0, -1},
};
const size_t kHayesOptionCount = sizeof kHayesOptions / sizeof kHayesOptions[0];

// Name, the modems that take it, hexadecimal, the number of values and
// the range of each.
const HayesParameter kHayesParameters[] = {
    {"+IFC", kBothModems, false, 2, {{0, 2, 2}, {0, 2, 2}}},
    // The carrier is an index into kHayesCarriers; then automode and the
    // lowest and highest rates each way. V.90 and its 56000 are the full
    // modem's only.
    {"+MS",
     kStrictModem,
     false,
     6,
     {{0, 6, 6}, {0, 1, 1}, {0, 33600, 300}, {0, 33600, 33600}, {0, 33600, 300}, {0, 33600, 33600}}},
    {"+MS",
     kFullModem,
     false,
     6,
     {{0, 7, 6}, {0, 1, 1}, {0, 56000, 300}, {0, 56000, 33600}, {0, 56000, 300}, {0, 56000, 33600}}},
    {"+DS", kFullModem, false, 4, {{0, 3, 3}, {0, 1, 0}, {512, 65535, 2048}, {6, 250, 32}}},
    {"+DR", kFullModem, false, 1, {{0, 1, 0}}},
    {"+ES", kFullModem, false, 3, {{0, 7, 3}, {0, 4, 0}, {0, 6, 2}}},
    {"+ER", kFullModem, false, 1, {{0, 1, 0}}},
    {"+ETBM", kFullModem, false, 3, {{0, 2, 1}, {0, 2, 1}, {0, 30, 20}}},
    {"+EFCS", kFullModem, false, 1, {{0, 2, 1}}},
    {"+MR", kFullModem, false, 1, {{0, 1, 0}}},
    {"+ILRR", kFullModem, false, 1, {{0, 1, 0}}},
    {"+IPR", kFullModem, false, 1, {{0, 115200, 0}}},
    {"+ICF", kFullModem, false, 2, {{0, 6, 3}, {0, 3, 3}}},
    {"+A8E", kFullModem, false, 3, {{0, 6, 1}, {0, 5, 1}, {0, 255, 0}}},
    {"+GCI", kFullModem, true, 1, {{0, 255, 0xB5}}},
};
const size_t kHayesParameterCount = sizeof kHayesParameters / sizeof kHayesParameters[0];

const char *const kHayesCarriers[] = {"V21", "V22", "V22B", "V23C", "V32", "V32B", "V34", "V90"};
const size_t kHayesCarrierCount = sizeof kHayesCarriers / sizeof kHayesCarriers[0];

int HayesCarrierOfCode(int code) {
  static const signed char kCodes[] = {0, 1, 2, 3, 9, 10, 11, 12};   // in the order of kHayesCarriers
  for (size_t k = 0; k < kHayesCarrierCount; ++k)
    if (kCodes[k] == code) return static_cast<int>(k);
  return -1;
}

const HayesOption *FindHayesOption(const std::string &name, bool strict, int *max) {
  for (size_t k = 0; k < kHayesOptionCount; ++k) {
    const HayesOption &o = kHayesOptions[k];
    if (name != o.name || (strict && o.strictMax < 0)) continue;
    *max = strict ? o.strictMax : o.max;
    return &o;
  }
  return nullptr;
}

const HayesParameter *FindHayesParameter(const std::string &name, bool strict) {
  for (size_t k = 0; k < kHayesParameterCount; ++k) {
    const HayesParameter &p = kHayesParameters[k];
    if (name == p.name && (p.modems & (strict ? kStrictModem : kFullModem))) return &p;
  }
  return nullptr;
}

}   // namespace hayes
