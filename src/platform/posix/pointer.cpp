// The pointing device on Linux: the first input device of
// /proc/bus/input/devices that the kernel's mouse handler took, or that has
// relative X and Y axes and a left button (a mouse), or absolute X and Y
// axes and a finger tool (a touchpad), given by its name.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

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
    if (StartsWith(h, "mouse") && h.size() > 5 && h.find_first_not_of("0123456789", 5) == std::string::npos)
      return true;
  }
  if (HasBit(d.ev, kEvRel) && HasBit(d.rel, 0) && HasBit(d.rel, 1) && HasBit(d.key, kBtnLeft)) return true;
  return HasBit(d.ev, kEvAbs) && HasBit(d.abs, 0) && HasBit(d.abs, 1) && HasBit(d.key, kBtnToolFinger);
}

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

}   // namespace

int PointingDevicePresent() {
  std::string name;
  return FirstPointer(&name);
}

int PointingDeviceName(char *out) {
  std::string name;
  if (!FirstPointer(&name)) return 0;
  CopyDescription(name, out);
  return 1;
}
