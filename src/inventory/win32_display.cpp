// The display's and the pointing device's descriptions out of the registry's
// hardware description, and the walk over its adapters that the port count
// shares. Before version 4 the display is described by its adapter, from
// version 4 on by the default monitor.
#include "inventory/inventory.h"
#include "status/format.h"

static const char kAdapterList[] = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter";
static const char kDisplaySuffix[] = "\\DisplayController\\0";
static const char kPointerSuffix[] = "\\PointerController\\0\\PointerPeripheral\\0";
static const char kMonitorKey[] = "Enum\\Monitor\\Default_Monitor\\0001";
static const int kMousePresent = 19;   // SM_MOUSEPRESENT

// A 49-character adapter name and the longest suffix, with the terminator.
static const uint32_t kPathSize = kKeyNameSize - 1 + sizeof kPointerSuffix;
static_assert(kPathSize >= 89);

bool AdapterKeySearch(const char *suffix, uint32_t access, AdapterKey *found) {
  const SystemSeam &sys = System();
  RegKey list;
  if (sys.RegOpenKeyEx(kLocalMachine, kAdapterList, kQueryAndEnumerate, &list) != kRegSuccess) return false;
  char name[kKeyNameSize];
  char path[kPathSize];
  // A name that does not fit the buffer fails the read and ends the walk.
  for (uint32_t n = 0; sys.RegEnumKey(list, n, name, sizeof name) == kRegSuccess; ++n) {
    FormatTextArgs(path, sizeof path, "%s%s", name, suffix);
    RegKey key;
    if (sys.RegOpenKeyEx(list, path, access, &key) == kRegSuccess) {
      *found = {key, list};
      return true;
    }
  }
  sys.RegCloseKey(list);
  return false;
}

// The value's bytes as they are, whatever its type, at most 95 of them. The
// read's result is not looked at; the last byte of the field is made a
// terminator so that the host's text never runs past its 95 bytes, also when
// the platform leaves a partial read or a value without one.
static void ReadDescription(RegKey key, const char *value, char *out) {
  uint32_t size = kDescriptionSize;
  System().RegQueryValueEx(key, value, reinterpret_cast<uint8_t *>(out), &size);
  out[kDescriptionSize - 1] = '\0';
}

// The description under the first adapter that has suffix; 0 when none has.
static int AdapterDescription(const char *suffix, char *out) {
  AdapterKey found;
  if (!AdapterKeySearch(suffix, kQueryValue, &found)) return 0;
  ReadDescription(found.key, "Identifier", out);
  System().RegCloseKey(found.key);
  System().RegCloseKey(found.list);
  return 1;
}

int Win32DisplayName(char *out) {
  uint32_t major = System().Version() & 0xFF;
  if (major < 4) return AdapterDescription(kDisplaySuffix, out);
  RegKey monitor;
  if (System().RegOpenKeyEx(kLocalMachine, kMonitorKey, kQueryAndEnumerate, &monitor) != kRegSuccess) return 0;
  ReadDescription(monitor, "DeviceDesc", out);
  System().RegCloseKey(monitor);
  return 1;
}

int Win32PointerPresent() { return System().SystemMetrics(kMousePresent) != 0; }

int Win32PointerName(char *out) { return AdapterDescription(kPointerSuffix, out); }
