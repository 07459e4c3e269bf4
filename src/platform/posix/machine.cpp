// The machine on Linux, answered from the kernel's files under the system
// root (see sysroot.h):
//
// - processor: /proc/cpuinfo's "cpu family" of an x86: 3 is a 386, 4 a 486,
//   every later family and every processor that is not an x86 (no such
//   line) another;
// - memory: MemTotal of /proc/meminfo, the figure sysinfo gives too;
// - version: major.minor of the kernel's release (/proc/sys/kernel/osrelease,
//   what uname gives); unknown when unreadable;
// - the display, the pointing device, the ports and the drives: display.cpp,
//   pointer.cpp, ports.cpp and drives.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

// The value after the colon of the first line of a /proc file that starts with key.
bool ProcField(const char *file, const char *key, std::string *value) {
  std::string text;
  if (!ReadSysFile(file, &text)) return false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    if (!StartsWith(line, key) || colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    if (name.substr(0, name.find_last_not_of(" \t") + 1) != key) continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    *value = start == std::string::npos ? "" : line.substr(start);
    return true;
  }
  return false;
}

ProcessorClass Processor() {
  std::string family;
  if (!ProcField("/proc/cpuinfo", "cpu family", &family)) return kProcessorOther;
  switch (SysNumber(family, 6)) {
    case 3: return kProcessor386;
    case 4: return kProcessor486;
    default: return kProcessorOther;
  }
}

uint64_t TotalMemory() {
  std::string total;
  if (!ProcField("/proc/meminfo", "MemTotal", &total)) return 0;
  uint64_t kib = static_cast<uint64_t>(SysNumber(total, 0));
  return kib * 1024;
}

}   // namespace

int KernelVersion(uint32_t *major, uint32_t *minor) {
  std::string release = SysAttribute("/proc/sys/kernel/osrelease");
  unsigned a, b;
  if (std::sscanf(release.c_str(), "%u.%u", &a, &b) != 2) return 0;
  *major = a;
  *minor = b;
  return 1;
}

void CopyDescription(const std::string &text, char *out) {
  size_t n = std::min<size_t>(text.size(), kDescriptionSize - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

const MachineSeam &SystemMachine() {
  static const MachineSeam seam = {
      Processor,          TotalMemory, KernelVersion, DisplayDescription, PointingDevicePresent,
      PointingDeviceName, PortCount,   NextDrive,     DriveKindAndSize,
  };
  return seam;
}
