// The port count as Windows gives it: the Windows 95 family opens the port
// devices one after the other, every other platform counts the controller
// entries of the hardware description.
#include <cstring>

#include "inventory/inventory.h"

static const uint32_t kReadWrite = 0xC0000000;   // GENERIC_READ | GENERIC_WRITE
static const int kMaxPorts = 9;

// The first port that does not open ends the count; the open asks for
// exclusive use, so a port held elsewhere ends it too.
static int32_t CountByOpening(int32_t kind) {
  char name[] = "COM1";
  if (kind == kParallelPorts) std::memcpy(name, "LPT", 3);
  for (int i = 1; i <= kMaxPorts; ++i) {
    name[3] = static_cast<char>('0' + i);
    DeviceHandle port = System().CreateFile(name, kReadWrite, 0);
    if (port == kNoDevice) return i - 1;
    System().CloseHandle(port);
  }
  return kMaxPorts;
}

// Only the first adapter with the controller key counts.
static int32_t CountControllers(int32_t kind) {
  const SystemSeam &sys = System();
  AdapterKey found;
  const char *suffix = kind == kParallelPorts ? "\\ParallelController" : "\\SerialController";
  if (!AdapterKeySearch(suffix, kQueryAndEnumerate, &found)) return 0;
  char name[kKeyNameSize];
  int32_t count = 0;
  while (sys.RegEnumKey(found.key, static_cast<uint32_t>(count), name, sizeof name) == kRegSuccess) ++count;
  sys.RegCloseKey(found.key);
  sys.RegCloseKey(found.list);
  return count;
}

int32_t Win32PortCount(int32_t kind) { return IsWin95Platform() ? CountByOpening(kind) : CountControllers(kind); }
