// The serial and parallel port counts, the default printer's name and the
// printer status. The count opens the port devices on the Windows 95 family
// and counts the controller entries of the hardware description elsewhere.
#include <cstring>

#include "inventory/inventory.h"
#include "korvel.h"
#include "platform/printer.h"

static const uint32_t kReadWrite = 0xC0000000;   // GENERIC_READ | GENERIC_WRITE
static const int32_t kParallel = 2;
static const int kMaxPorts = 9;
static const uint32_t kEntrySize = 81;

// The first port that does not open ends the count; the open asks for
// exclusive use, so a port held elsewhere ends it too.
static int32_t CountByOpening(int32_t kind) {
  char name[] = "COM1";
  if (kind == kParallel) std::memcpy(name, "LPT", 3);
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
  const char *suffix = kind == kParallel ? "\\ParallelController" : "\\SerialController";
  if (!AdapterKeySearch(suffix, kQueryAndEnumerate, &found)) return 0;
  char name[kKeyNameSize];
  int32_t count = 0;
  while (sys.RegEnumKey(found.key, static_cast<uint32_t>(count), name, sizeof name) == kRegSuccess)
    ++count;
  sys.RegCloseKey(found.key);
  sys.RegCloseKey(found.list);
  return count;
}

int32_t Korvel_Ports(int32_t kind) {
  return IsWin95Platform() ? CountByOpening(kind) : CountControllers(kind);
}

int32_t Korvel_DefaultPrinter(char *out, int32_t len) {
  if (len <= 0) return -1;
  char entry[kEntrySize] = "";
  Printer().DeviceEntry(",,,", entry, sizeof entry);
  entry[kEntrySize - 1] = '\0';
  size_t start = std::strspn(entry, ",");
  if (entry[start] == '\0') {
    out[0] = '\0';
    return -1;
  }
  // The leading commas stay in the copy; the field ends at the next comma.
  entry[start + std::strcspn(entry + start, ",")] = '\0';
  std::strncpy(out, entry, static_cast<size_t>(len));   // NUL-filled to len, no terminator when full
  return 0;
}

int32_t Korvel_PrinterStatus() { return -1; }
