// A port on a pseudo-terminal: a program opens the pty's slave, through a
// symlink at the link's path, as it would open a serial port.
#pragma once
#include <memory>
#include <string>

#include "tools/korvel-line/port.h"

std::unique_ptr<Port> OpenPtyPort(const LineLink &link, PortEvents &events, std::string *error);
