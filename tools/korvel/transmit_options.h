// The options of transmit, of which find-modem takes --port and --baud, and
// what the ports of a search from --port are, for the summary of a search
// that found no modem.
#pragma once
#include <cstdint>

#include "korvel.h"
#include "modem/comm.h"

// Options of the form --name VALUE, or --flag.
struct Options {
  const char *card = nullptr, *phone = nullptr, *customer = "";
  int32_t port = 1, baud = kDefaultSpeed, protocol = 2, blocksize = 1024, verbosity = KORVEL_RESULTS;
  int32_t speaker = 1, dialTries = 3, dialWait = 60;
  uint32_t dialing = 0;
};

// Answers -1 when the options are good, else the exit status: 0 after the
// help, 2 after a message. find-modem takes only --port and --baud.
int ParseOptions(int argc, char **argv, bool transmit, Options *o);

// What each COM port of a search from `from` maps to, opening nothing.
void DescribePorts(int32_t from);
