// A port on a TCP socket, for a PC emulator whose serial port connects to
// one: the connection is the cable.
#pragma once
#include <memory>
#include <string>

#include "tools/korvel-line/port.h"

std::unique_ptr<Port> OpenTcpPort(const LineLink &link, PortEvents &events, std::string *error);
