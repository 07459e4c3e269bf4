// COM1 to COM4 as the environment maps them.
#include "platform/posix/com_ports.h"

#include <cstdlib>

ComMapping ComPortDevice(int32_t port, std::string *device) {
  std::string variable = "KORVEL_COM" + std::to_string(port);
  const char *mapped = std::getenv(variable.c_str());
  // Unset and empty differ: without KORVEL_COM3, port 3 falls back to /dev/ttyS2, while an empty
  // KORVEL_COM3 leaves *device empty and answers kNothing.
  if (!mapped) {
    *device = "/dev/ttyS" + std::to_string(port - 1);
    return ComMapping::kDefault;
  }
  *device = mapped;
  return *mapped ? ComMapping::kVariable : ComMapping::kNothing;
}
