// The modem probe: finds the COM port where a Hayes modem answers, and the
// speed at which it does.
#pragma once
#include <cstdint>

#include "modem/matcher.h"

// The speeds a host may ask for; any other becomes kDefaultSpeed.
bool KnownSpeed(int32_t speed);

// Searches from port up to COM4; answers the port where a modem answered
// (*speed then holds its speed), or 0.
int ModemProbe(int32_t port, int32_t *speed, int32_t options);
// Tries one port at the speeds of the list from *speed down.
Answered ModemProbePort(int32_t port, int32_t *speed, int32_t timeout);
