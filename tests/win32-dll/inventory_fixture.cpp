// Puts a machine description into the registry of the Wine server it runs
// in, for inventory_tests.exe run after it in the same server: adapters of
// the hardware description with their controllers and identifiers, the
// default monitor and the printer entry "device".
//
//   inventory_fixture adapters | bounds | edges | empty
//
// The hardware description is volatile, as Windows keeps it: its keys live
// as long as the server.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

static const char kAdapters[] = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter";
static const char kDisplay[] = "\\DisplayController\\0";
static const char kPointer[] = "\\PointerController\\0\\PointerPeripheral\\0";
static const char kMonitor[] = "Enum\\Monitor\\Default_Monitor\\0001";
static const char kWindows[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

static bool failed = false;

static HKEY Create(HKEY root, const std::string &path, DWORD options) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "inventory_fixture: cannot create %s: %ld\n", path.c_str(), rc);
    failed = true;
    return nullptr;
  }
  return key;
}

static void SetText(HKEY key, const char *name, const std::string &text) {
  if (!key) return;
  if (RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS)
    failed = true;
}

// A key under an adapter, with an Identifier when one is given.
static void Adapter(const std::string &adapter, const std::string &suffix, const char *identifier = nullptr) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, std::string(kAdapters) + "\\" + adapter + suffix, REG_OPTION_VOLATILE);
  if (identifier) SetText(key, "Identifier", identifier);
  if (key) RegCloseKey(key);
}

static void Monitor(const std::string &description) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kMonitor, REG_OPTION_NON_VOLATILE);
  SetText(key, "DeviceDesc", description);
  if (key) RegCloseKey(key);
}

// The printer entry; none removes it.
static void Device(const char *entry) {
  HKEY key = Create(HKEY_CURRENT_USER, kWindows, REG_OPTION_NON_VOLATILE);
  if (!key) return;
  if (entry)
    SetText(key, "device", entry);
  else
    RegDeleteValueA(key, "device");
  RegCloseKey(key);
}

int main(int argc, char **argv) {
  const char *scenario = argc == 2 ? argv[1] : "";
  if (std::strcmp(scenario, "adapters") == 0) {
    // The first adapter has a pointer path without an Identifier, the second
    // the display and the controllers, the third a display too.
    Adapter("0", kPointer);
    Adapter("1", kDisplay, "Second adapter display");
    Adapter("1", kPointer, "Not this pointer");
    Adapter("1", "\\SerialController\\0");
    Adapter("1", "\\SerialController\\1");
    Adapter("1", "\\ParallelController\\0");
    Adapter("2", kDisplay, "Third adapter display");
    Adapter("2", "\\SerialController\\0");
    Adapter("2", "\\SerialController\\1");
    Adapter("2", "\\SerialController\\2");
    Monitor("Plug and Play Monitor");
    Device("LaserJt,HPPCL,LPT1:");
  } else if (std::strcmp(scenario, "bounds") == 0) {
    // A 50-character adapter name comes first and ends every walk.
    std::string fifty(50, '0');
    Adapter(fifty, kDisplay, "Hidden display");
    Adapter(fifty, kPointer, "Hidden pointer");
    Adapter(fifty, "\\SerialController\\0");
    Adapter("1", kDisplay, "After");
    Adapter("1", kPointer, "After");
    Adapter("1", "\\SerialController\\0");
    Device(nullptr);
  } else if (std::strcmp(scenario, "edges") == 0) {
    // A 49-character adapter name with identifiers of 95 and 96 bytes.
    std::string fortyNine(49, '0');
    Adapter(fortyNine, kDisplay, std::string(94, 'd').c_str());
    Adapter(fortyNine, kPointer, std::string(95, 'p').c_str());
    Adapter(fortyNine, "\\SerialController\\0");
    Adapter(fortyNine, "\\ParallelController\\0");
    Adapter(fortyNine, "\\ParallelController\\1");
    Monitor(std::string(200, 'm'));
    Device(",,Lead,drv,LPT1:");
  } else if (std::strcmp(scenario, "empty") == 0) {
    Device(",,,,");
  } else {
    std::fprintf(stderr, "usage: inventory_fixture adapters | bounds | edges | empty\n");
    return 2;
  }
  return failed ? 1 : 0;
}
