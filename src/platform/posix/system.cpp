// The system queries on Linux, answered from the kernel's files under the
// system root (see sysroot.h), so that the inventory's Win32-shaped
// questions get the Linux truth:
//
// - processor type: /proc/cpuinfo's "cpu family" of an x86: 3 is a 386, 4 a
//   486, every later family 586; a processor that is not an x86 (no such
//   line) answers 0, which no x86 class has;
// - memory: MemTotal of /proc/meminfo, the figure sysinfo gives too;
// - version: major.minor of the kernel's release (/proc/sys/kernel/osrelease,
//   what uname gives), with platform id 2 (the NT family: no Windows 95 port
//   tests, the hardware description instead); refused when unreadable;
// - system metrics: SM_MOUSEPRESENT (19) is 1 when there is a pointing
//   device; every other index answers 0;
// - the registry and the drives: sysreg.cpp and drives.cpp. No COM or LPT
//   port is opened: their device test belongs to the Windows 95 family.
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

constexpr int kMousePresent = 19;   // SM_MOUSEPRESENT
constexpr uint32_t kNtPlatform = 2;  // VER_PLATFORM_WIN32_NT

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

uint32_t ProcessorType() {
  std::string family;
  if (!ProcField("/proc/cpuinfo", "cpu family", &family)) return 0;
  switch (SysNumber(family, 6)) {
    case 3: return 386;
    case 4: return 486;
    default: return 586;
  }
}

uint64_t TotalPhys() {
  std::string total;
  if (!ProcField("/proc/meminfo", "MemTotal", &total)) return 0;
  uint64_t kib = static_cast<uint64_t>(SysNumber(total, 0));
  return kib * 1024;
}

int VersionEx(OsVersion *out) {
  std::string release = SysAttribute("/proc/sys/kernel/osrelease");
  unsigned major, minor;
  if (!out || std::sscanf(release.c_str(), "%u.%u", &major, &minor) != 2) return 0;
  *out = {major, minor, kNtPlatform};
  return 1;
}

uint32_t Version() {
  OsVersion v;
  if (!VersionEx(&v)) return 0;
  return (v.major & 0xFF) | (v.minor & 0xFF) << 8;
}

int SystemMetrics(int index) { return index == kMousePresent && PointingDevicePresent() ? 1 : 0; }

}  // namespace

const SystemSeam &SystemQueries() {
  static const SystemSeam seam = {
      ProcessorType, TotalPhys,    VersionEx,       Version,          SystemMetrics,
      ViewOpenKey,   ViewEnumKey,  ViewQueryValue,  ViewCloseKey,     OpenDriveDevice,
      DriveDeviceControl, CloseDriveDevice, DriveTypeOf, DriveFreeSpace};
  return seam;
}
