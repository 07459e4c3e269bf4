// The modem line in real time: a Hayes modem on a pseudo-terminal or on a
// TCP port for each port, every modem's phone book leading to a registration
// service, in the process or across the network, and the in-process
// service's calls saved in the store as they go. Programs open the pty's slave
// (through a symlink) as they would open a serial port with a modem behind
// it; a PC emulator connects its serial port to the TCP port.
#pragma once
#include <csignal>
#include <vector>

#include "tools/korvel-line/options.h"

// Runs the ports until *stop is set by a signal or, with once, the first
// call has ended and no program has a port open any more (or nothing has
// crossed a line for ten seconds). A call still going on then ends as if
// the line broke, and is stored. The signals in stopSignals are blocked
// except while waiting, so none is missed. 0 on a clean end, 1 when a port
// or the store could not be set up.
int RunLine(const LineOptions &options, const std::vector<int> &stopSignals, volatile sig_atomic_t *stop);
