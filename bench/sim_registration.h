// One whole registration in simulation, for the benchmarks: the Hayes modem
// on COM1, the registration service behind a phone line at the connect
// speed, everything on the virtual clock, the library called as a host calls
// it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/registration_service.h"
#include "sim/serial_line.h"

struct SimRegistration {
  uint32_t connect = 14400;   // the speed of the CONNECT line and of the call
  uint32_t baud = 19200;      // the host's speed, at which the modem answers the probe
  int32_t blocksize = 1024;
  uint32_t answerAfter = 3000;   // ms from the dial command to CONNECT
};

struct SimOutcome {
  int32_t result = -1;
  uint64_t elapsed = 0;                 // virtual ms of the whole Korvel_Transmit
  std::vector<sim::LineEvent> record;   // COM1's
  service::CallRecord call;             // the service's record of the call
};

// A card file of size bytes of text that reads back unchanged in text mode
// (lines ended by LF alone, no CR, no control-Z). Answers its path.
std::string WriteCard(size_t size);

// Runs Korvel_Transmit with card over the simulated line.
SimOutcome RunRegistration(const SimRegistration &setup, const std::string &card);
