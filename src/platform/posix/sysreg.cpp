// The registry under HKEY_LOCAL_MACHINE as the inventory reads it, made on
// Linux from what the kernel shows of the machine. The view is read-only and
// holds only the keys that the inventory walks, each only when its device is
// there:
//
//   HARDWARE\DESCRIPTION\System\MultifunctionAdapter\0        always
//     DisplayController\0        Identifier: the first DRM card's driver and
//                                its vendor:device ids
//     ParallelController\0 ...   a subkey per parallel port
//     PointerController\0\PointerPeripheral\0
//                                Identifier: the first pointing device's name
//     SerialController\0 ...     a subkey per serial port
//   Enum\Monitor\Default_Monitor\0001
//                                DeviceDesc: the first connected monitor
//
// Serial ports: the ttyS* entries of /sys/class/tty whose UART type is known
// (the kernel makes ttyS nodes for ports that are not there, with type 0),
// and every other tty* entry whose device has a driver: USB serial adapters
// (ttyUSB*), USB modems (ttyACM*) and the UARTs of other boards; consoles and
// pseudo-terminals have no device. Parallel ports: the parport<n> names of
// /sys/class/ppdev, /proc/sys/dev/parport and /dev. Pointing devices: the
// input devices of /proc/bus/input/devices that the kernel's mouse handler
// took, or that have relative X and Y axes and a left button (mice), or
// absolute X and Y axes and a finger tool (touchpads). Monitors: the DRM
// connectors whose status is "connected", named by the monitor-name
// descriptor of their EDID, else by the connector's name (HDMI-A-1).
//
// Names compare without regard to ASCII case and subkeys enumerate in the
// registry's order, by their names in capitals. The view is read afresh at
// every call; a key handle holds its key's path on the heap until it is
// closed, so that calls share no state.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

constexpr long kFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr long kInvalidHandle = 6;      // ERROR_INVALID_HANDLE
constexpr long kNotEnoughMemory = 8;    // ERROR_NOT_ENOUGH_MEMORY
constexpr long kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr long kMoreData = 234;         // ERROR_MORE_DATA
constexpr long kNoMoreItems = 259;      // ERROR_NO_MORE_ITEMS

const std::string kAdapter = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter\\0";
const std::string kMonitor = "Enum\\Monitor\\Default_Monitor\\0001";

struct Value {
  std::string key, name, data;  // data without its terminator
};

struct View {
  std::vector<std::string> keys;  // the leaves; the keys above them exist too
  std::vector<Value> values;
};

struct Key {
  std::string path;
};

// --- the machine -----------------------------------------------------------

int SerialPortCount() {
  int count = 0;
  for (const std::string &name : ListSysFolder("/sys/class/tty")) {
    std::string tty = "/sys/class/tty/" + name;
    if (StartsWith(name, "ttyS"))
      count += SysNumber(SysAttribute(tty + "/type"), 0) != 0;
    else if (StartsWith(name, "tty"))
      count += SysExists(tty + "/device/driver");
  }
  return count;
}

int ParallelPortCount() {
  std::set<std::string> ports;
  for (const char *folder : {"/sys/class/ppdev", "/proc/sys/dev/parport", "/dev"}) {
    for (const std::string &name : ListSysFolder(folder)) {
      if (StartsWith(name, "parport") && name.size() > 7 &&
          name.find_first_not_of("0123456789", 7) == std::string::npos)
        ports.insert(name);
    }
  }
  return static_cast<int>(ports.size());
}

// A capability bitmap of /proc/bus/input/devices: hexadecimal words, most
// significant first, each as wide as the kernel's long (the native build's
// long: it runs on a kernel of its own word size).
bool HasBit(const std::string &bitmap, unsigned bit) {
  std::istringstream in(bitmap);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  constexpr unsigned kWidth = sizeof(long) * 8;
  if (bit / kWidth >= words.size()) return false;
  unsigned long long word = std::strtoull(words[words.size() - 1 - bit / kWidth].c_str(), nullptr, 16);
  return (word >> (bit % kWidth)) & 1;
}

struct InputDevice {
  std::string name, handlers, ev, key, rel, abs;
};

bool IsPointer(const InputDevice &d) {
  constexpr unsigned kEvRel = 2, kEvAbs = 3, kBtnLeft = 0x110, kBtnToolFinger = 0x145;
  std::istringstream handlers(d.handlers);
  for (std::string h; handlers >> h;) {
    if (StartsWith(h, "mouse") && h.size() > 5 &&
        h.find_first_not_of("0123456789", 5) == std::string::npos)
      return true;
  }
  if (HasBit(d.ev, kEvRel) && HasBit(d.rel, 0) && HasBit(d.rel, 1) && HasBit(d.key, kBtnLeft))
    return true;
  return HasBit(d.ev, kEvAbs) && HasBit(d.abs, 0) && HasBit(d.abs, 1) &&
         HasBit(d.key, kBtnToolFinger);
}

// The first pointing device of the input list, by its name.
bool FirstPointer(std::string *name) {
  std::string text;
  if (!ReadSysFile("/proc/bus/input/devices", &text)) return false;
  std::istringstream in(text + "\n\n");
  InputDevice device;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (IsPointer(device)) {
        *name = device.name;
        return true;
      }
      device = InputDevice();
    } else if (StartsWith(line, "N: Name=")) {
      device.name = line.substr(8);
      if (device.name.size() >= 2 && device.name.front() == '"' && device.name.back() == '"')
        device.name = device.name.substr(1, device.name.size() - 2);
    } else if (StartsWith(line, "H: Handlers=")) {
      device.handlers = line.substr(12);
    } else if (StartsWith(line, "B: EV=")) {
      device.ev = line.substr(6);
    } else if (StartsWith(line, "B: KEY=")) {
      device.key = line.substr(7);
    } else if (StartsWith(line, "B: REL=")) {
      device.rel = line.substr(7);
    } else if (StartsWith(line, "B: ABS=")) {
      device.abs = line.substr(7);
    }
  }
  return false;
}

// The monitor-name descriptor (tag FC) of an EDID's base block, or empty.
std::string EdidMonitorName(const std::string &edid) {
  static const char kHeader[] = "\x00\xff\xff\xff\xff\xff\xff\x00";
  if (edid.size() < 128 || edid.compare(0, 8, std::string(kHeader, 8)) != 0) return "";
  for (size_t at = 54; at < 126; at += 18) {
    if (edid[at] != 0 || edid[at + 1] != 0 || static_cast<uint8_t>(edid[at + 3]) != 0xFC) continue;
    std::string name;
    for (size_t i = at + 5; i < at + 18 && edid[i] >= 0x20 && edid[i] < 0x7F; ++i) name += edid[i];
    return name.substr(0, name.find_last_not_of(' ') + 1);
  }
  return "";
}

bool IsCard(const std::string &name) {
  return StartsWith(name, "card") && name.size() > 4 &&
         name.find_first_not_of("0123456789", 4) == std::string::npos;
}

bool FirstMonitor(std::string *name) {
  for (const std::string &entry : ListSysFolder("/sys/class/drm")) {
    size_t dash = entry.find('-');
    if (dash == std::string::npos || !IsCard(entry.substr(0, dash))) continue;
    std::string connector = "/sys/class/drm/" + entry;
    if (SysAttribute(connector + "/status") != "connected") continue;
    std::string edid;
    *name = ReadSysFile(connector + "/edid", &edid) ? EdidMonitorName(edid) : "";
    if (name->empty()) *name = entry.substr(dash + 1);
    return true;
  }
  return false;
}

std::string HexId(const std::string &attribute) {
  return StartsWith(attribute, "0x") ? attribute.substr(2) : attribute;
}

// The first DRM card, by its driver and its vendor:device ids.
bool FirstDisplayAdapter(std::string *name) {
  for (const std::string &entry : ListSysFolder("/sys/class/drm")) {
    if (!IsCard(entry)) continue;
    std::string device = "/sys/class/drm/" + entry + "/device";
    std::string vendor = SysAttribute(device + "/vendor"), product = SysAttribute(device + "/device");
    std::string ids = vendor.empty() || product.empty() ? "" : HexId(vendor) + ":" + HexId(product);
    *name = SysLinkName(device + "/driver");
    if (name->empty()) *name = ids.empty() ? entry : ids;
    else if (!ids.empty()) *name += " (" + ids + ")";
    return true;
  }
  return false;
}

View ReadView() {
  View view;
  view.keys.push_back(kAdapter);
  std::string text;
  if (FirstDisplayAdapter(&text)) {
    view.keys.push_back(kAdapter + "\\DisplayController\\0");
    view.values.push_back({view.keys.back(), "Identifier", text});
  }
  for (int i = 0, n = ParallelPortCount(); i < n; ++i)
    view.keys.push_back(kAdapter + "\\ParallelController\\" + std::to_string(i));
  if (FirstPointer(&text)) {
    view.keys.push_back(kAdapter + "\\PointerController\\0\\PointerPeripheral\\0");
    view.values.push_back({view.keys.back(), "Identifier", text});
  }
  for (int i = 0, n = SerialPortCount(); i < n; ++i)
    view.keys.push_back(kAdapter + "\\SerialController\\" + std::to_string(i));
  if (FirstMonitor(&text)) {
    view.keys.push_back(kMonitor);
    view.values.push_back({kMonitor, "DeviceDesc", text});
  }
  return view;
}

// --- the registry calls ----------------------------------------------------

std::string Upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool SameName(const std::string &a, const std::string &b) { return Upper(a) == Upper(b); }

// The path of an open key; false for a handle that names no key of the view.
bool KeyPath(RegKey key, std::string *path) {
  if (key == kLocalMachine) {
    path->clear();
    return true;
  }
  if (key == 0 || (key >= 0x80000000 && key <= 0x800000FF)) return false;  // other root keys
  *path = reinterpret_cast<const Key *>(key)->path;
  return true;
}

// The names of the subkeys of path, in enumeration order.
std::vector<std::string> Subkeys(const View &view, const std::string &path) {
  std::string prefix = Upper(path.empty() ? path : path + "\\");
  std::vector<std::string> names;
  for (const std::string &leaf : view.keys) {
    if (Upper(leaf).compare(0, prefix.size(), prefix) != 0 || leaf.size() == prefix.size()) continue;
    std::string name = leaf.substr(prefix.size(), leaf.find('\\', prefix.size()) - prefix.size());
    auto same = [&](const std::string &n) { return SameName(n, name); };
    if (std::none_of(names.begin(), names.end(), same)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string &a, const std::string &b) { return Upper(a) < Upper(b); });
  return names;
}

bool KeyExists(const View &view, const std::string &path) {
  if (path.empty()) return true;
  std::string upper = Upper(path);
  return std::any_of(view.keys.begin(), view.keys.end(), [&](const std::string &leaf) {
    std::string l = Upper(leaf);
    return l == upper || (l.size() > upper.size() && l.compare(0, upper.size(), upper) == 0 &&
                          l[upper.size()] == '\\');
  });
}

// base and subKey joined, empty components dropped.
std::string JoinPath(const std::string &base, const char *subKey) {
  std::string path = base;
  std::istringstream in(subKey ? subKey : "");
  for (std::string part; std::getline(in, part, '\\');) {
    if (part.empty()) continue;
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

}  // namespace

long ViewOpenKey(RegKey key, const char *subKey, uint32_t, RegKey *result) {
  if (!result) return kInvalidParameter;
  *result = 0;
  std::string base;
  if (!KeyPath(key, &base)) return kInvalidHandle;
  std::string path = JoinPath(base, subKey);
  if (!KeyExists(ReadView(), path)) return kFileNotFound;
  Key *opened = new (std::nothrow) Key;
  if (!opened) return kNotEnoughMemory;
  opened->path = path;
  *result = reinterpret_cast<RegKey>(opened);
  return kRegSuccess;
}

long ViewEnumKey(RegKey key, uint32_t index, char *name, uint32_t size) {
  std::string path;
  if (!KeyPath(key, &path)) return kInvalidHandle;
  std::vector<std::string> names = Subkeys(ReadView(), path);
  if (index >= names.size()) return kNoMoreItems;
  const std::string &found = names[index];
  if (!name) return kInvalidParameter;
  if (found.size() >= size) return kMoreData;
  std::memcpy(name, found.c_str(), found.size() + 1);
  return kRegSuccess;
}

long ViewQueryValue(RegKey key, const char *value, uint8_t *data, uint32_t *size) {
  std::string path;
  if (!KeyPath(key, &path)) return kInvalidHandle;
  if (!size && data) return kInvalidParameter;
  View view = ReadView();
  for (const Value &v : view.values) {
    if (!SameName(v.key, path) || !value || !SameName(v.name, value)) continue;
    uint32_t need = static_cast<uint32_t>(v.data.size() + 1);  // stored with its terminator
    if (!size) return kRegSuccess;
    if (data && *size < need) {
      *size = need;
      return kMoreData;
    }
    if (data) std::memcpy(data, v.data.c_str(), need);
    *size = need;
    return kRegSuccess;
  }
  return kFileNotFound;
}

long ViewCloseKey(RegKey key) {
  std::string path;
  if (!KeyPath(key, &path)) return kInvalidHandle;
  if (key != kLocalMachine) delete reinterpret_cast<Key *>(key);
  return kRegSuccess;
}

bool PointingDevicePresent() {
  std::string name;
  return FirstPointer(&name);
}
