// How the Hayes modem is made (its DTE speeds, its line, its faults) and
// the settings its commands change: what both the command interpreter
// and the call need to know of the modem, and nothing of a clock or a line.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hayes {

// How the modem is made: its DTE speeds, its line, and its faults.
struct HayesConfig {
  std::vector<uint32_t> speeds{1200, 2400, 9600, 19200, 38400, 57600, 115200};   // it answers at these only
  bool strict = false;         // takes only the strict command set (korvel-line --strict), at its ranges
  bool dialTone = true;        // the phone line gives a dial tone
  bool ignoreDtr = false;      // the factory setting is &D0 instead of &D2
  bool silent = false;         // never answers anything, not even an echo
  bool errorAlways = false;    // echoes, and answers ERROR to every command line
  bool ignoreEscape = false;   // "+++" is only ever data
  bool ignoreHangUp = false;   // H does nothing: no answer, and the call stays
  uint8_t echoMask = 0;        // every echoed byte is exclusive-or'ed with it: an echo of garbage
};

// The most values an extended parameter has (+MS: carrier, automode, four rates).
constexpr size_t kHayesMaxValues = 6;

// The settings the commands change. &F brings back these values, Z the
// profile that &W stored (these too until then).
struct HayesSettings {
  bool echo = true;     // E
  bool verbal = true;   // V
  bool quiet = false;   // Q
  int results = 4;      // X: 0 CONNECT alone, 1 with speed, 2 and 4 to 7 wait for the dial
                        //    tone, 2 to 7 report BUSY
  int speaker = 1;      // M
  int volume = 2;       // L
  int dtr = 2;          // &D: 0 ignored, 1 command mode, 2 hang up, 3 hang up and reset
  int dcd = 1;          // &C: remembered only
  char method = 'T';    // the last dial method, used by a D without T or P
  // Flow control, error correction, compression and the like, which a line
  // without modulation has no use for: remembered and shown by &V, keyed by
  // the command ("&K", "\N", "%C", "B", ...); W and \V shape the CONNECT.
  std::map<std::string, int> options;
  // The extended parameters by name ("+IFC", "+DS", ...), each with its
  // values in order (as many as it has, zeros after); +MS's carrier is an
  // index into kHayesCarriers.
  std::map<std::string, std::array<int, kHayesMaxValues>> parameters;
  std::string stored;   // &Z: the number that DS dials
  // S0 rings to answer, S2 escape character, S3 line end, S4 line feed, S5
  // backspace, S6 dial tone wait (s), S7 carrier wait (s), S8 comma pause
  // (s), S10 carrier loss delay and S12 escape guard time (1/50 s).
  uint8_t s[256] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};
};

}   // namespace hayes
