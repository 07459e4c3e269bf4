// Reading the options of transmit and find-modem, each checked against its
// range or the library's list of speeds; and the devices behind the ports
// a search tries.
#include "tools/korvel/transmit_options.h"

#include <climits>
#include <cstdio>
#include <string>

#include "modem/probe.h"
#include "platform/posix/com_ports.h"
#include "tools/korvel/command_line.h"
#include "wire/customer_code.h"

// The speeds named in an error, from the library's own list; no PC serial
// port goes faster than 115200.
static std::string KnownSpeeds() {
  std::string list;
  // Asks about every number in the range, which is affordable because this runs only when a speed
  // has been refused.
  for (int32_t s = 1; s <= 115200; ++s) {
    if (KnownSpeed(s)) list += (list.empty() ? "" : ", ") + std::to_string(s);
  }
  return list;
}

// Fills o as it goes, so after a refusal o may be half changed and the caller must return the
// status without using it. A repeated option overwrites the earlier value, but a second card is
// refused.
int ParseOptions(int argc, char **argv, bool transmit, Options *o) {
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (IsHelp(argv[i])) return Usage(true);
    // The table is built anew for each argument, since its targets point into o. Both bounds are
    // inclusive.
    struct {
      const char *name;
      int32_t *target;
      int32_t low, high;
      bool both;   // also for find-modem
    } numbers[] = {{"--port", &o->port, 1, 4, true},
                   {"--baud", &o->baud, 0, 0, true},   // checked against the speed list
                   {"--protocol", &o->protocol, 2, 13, false},
                   {"--blocksize", &o->blocksize, 128, 2048, false},
                   {"--verbosity", &o->verbosity, KORVEL_SILENT, KORVEL_DEBUG, false},
                   {"--speaker", &o->speaker, 0, 3, false},
                   {"--dial-tries", &o->dialTries, 1, INT32_MAX, false},
                   // no modem takes a day to answer
                   {"--dial-wait", &o->dialWait, 1, 86400, false}};
    bool known = false;
    for (auto &n : numbers) {
      // For find-modem a transmit-only name finds no match here and ends below as an unknown
      // option.
      if (name != n.name || !(transmit || n.both)) continue;
      // The number lands in o before its range is checked.
      if (!value || !Number(value, n.target)) return Refuse(std::string(n.name) + " needs a number");
      // The target tells baud apart from the rest. A speed of 0 passes for transmit only.
      if (n.target == &o->baud) {
        if (!KnownSpeed(o->baud) && !(transmit && o->baud == 0)) {
          std::fprintf(stderr, "korvel: baud must be one of %s%s\n", KnownSpeeds().c_str(), transmit ? ", or 0" : "");
          return 2;
        }
      } else if (*n.target < n.low || *n.target > n.high) {
        // With INT32_MAX as the bound only the lower limit can fail, so the message names no upper
        // one. Adding 2 to the name drops its dashes.
        if (n.high == INT32_MAX) {
          std::fprintf(stderr, "korvel: %s must be at least %d\n", n.name + 2, n.low);
        } else {
          std::fprintf(stderr, "korvel: %s must be %d to %d\n", n.name + 2, n.low, n.high);
        }
        return 2;
      }
      known = true;
      // Steps over the value, so that it is not read as an argument of its own.
      ++i;
    }
    if (known) continue;
    if (transmit && name == "--pulse") {
      o->dialing |= KORVEL_PULSE_DIALING;
    } else if (transmit && name == "--no-dial-tone") {
      o->dialing |= KORVEL_BLIND_DIALING;
    } else if (transmit && (name == "--phone" || name == "--customer")) {
      // An empty customer is accepted, an empty phone number is not.
      if (!value || (name == "--phone" && !*value)) return Refuse(name + " needs a value");
      (name == "--phone" ? o->phone : o->customer) = name == "--phone" ? value : CustomerNumber(value);
      ++i;
    } else if (name[0] == '-' && name.size() > 1) {
      // A lone "-" does not come here: it counts as a card.
      return Refuse(std::string("unknown option ") + argv[i]);
    } else if (transmit && !o->card) {
      o->card = argv[i];
    } else {
      return Refuse(std::string("unexpected argument ") + argv[i]);
    }
  }
  // No exit status is negative here, so callers go on only when the answer is below 0.
  return -1;
}

void DescribePorts(int32_t from) {
  // The search runs upward to COM4: from 3, it lists COM3 and COM4.
  for (int32_t port = from; port <= 4; ++port) {
    std::string device;
    switch (ComPortDevice(port, &device)) {
      case ComMapping::kDefault:
        std::printf("  COM%d is %s (KORVEL_COM%d is not set)\n", port, device.c_str(), port);
        break;
      case ComMapping::kNothing: std::printf("  COM%d is nothing (KORVEL_COM%d is empty)\n", port, port); break;
      case ComMapping::kVariable: std::printf("  COM%d is %s (from KORVEL_COM%d)\n", port, device.c_str(), port); break;
    }
  }
  std::printf("korvel: KORVEL_COM1 to KORVEL_COM4 name the device of each port\n");
}
