// Where a COM port leads on Linux: the device named by KORVEL_COM1 to
// KORVEL_COM4, else the first four serial ports /dev/ttyS0 to /dev/ttyS3,
// where a modem on a PC's serial port lives. The serial backend opens what it
// names and the command line tells the user what each port is.
#pragma once
#include <cstdint>
#include <string>

enum class ComMapping {
  kDefault,    // the variable is not set: the n-th serial port
  kVariable,   // the variable names the device
  kNothing,    // the variable is empty: nothing is behind the port
};

// The mapping of COM1 to COM4; *device gets the path, empty for kNothing.
ComMapping ComPortDevice(int32_t port, std::string *device);
