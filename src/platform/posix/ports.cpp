// The port counts on Linux, from what the kernel lists; no port is opened.
//
// Serial ports: the ttyS* entries of /sys/class/tty whose UART type is known
// (the kernel makes ttyS nodes for ports that are not there, with type 0),
// and every other tty* entry whose device has a driver: USB serial adapters
// (ttyUSB*), USB modems (ttyACM*) and the UARTs of other boards; consoles and
// pseudo-terminals have no device. Parallel ports: the parport<n> names of
// /sys/class/ppdev, /proc/sys/dev/parport and /dev, each once.
#include <set>
#include <string>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

int32_t SerialPortCount() {
  int32_t count = 0;
  for (const std::string &name : ListSysFolder("/sys/class/tty")) {
    std::string tty = "/sys/class/tty/" + name;
    if (StartsWith(name, "ttyS"))
      count += SysNumber(SysAttribute(tty + "/type"), 0) != 0;
    else if (StartsWith(name, "tty"))
      count += SysExists(tty + "/device/driver");
  }
  return count;
}

int32_t ParallelPortCount() {
  std::set<std::string> ports;
  for (const char *folder : {"/sys/class/ppdev", "/proc/sys/dev/parport", "/dev"}) {
    for (const std::string &name : ListSysFolder(folder)) {
      if (StartsWith(name, "parport") && name.size() > 7 &&
          name.find_first_not_of("0123456789", 7) == std::string::npos)
        ports.insert(name);
    }
  }
  return static_cast<int32_t>(ports.size());
}

}   // namespace

int32_t PortCount(int32_t kind) { return kind == kParallelPorts ? ParallelPortCount() : SerialPortCount(); }
