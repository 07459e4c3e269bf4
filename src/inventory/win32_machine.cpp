// The machine as the Win32 system queries show it: the processor, the memory,
// the version and the platform family here, the descriptions, the ports and
// the drives in the other win32_ files, and the table that gathers them.
#include "inventory/inventory.h"

static const uint32_t kIntel386 = 386, kIntel486 = 486;

static ProcessorClass Win32Processor() {
  switch (System().ProcessorType()) {
    case kIntel486: return kProcessor486;
    case kIntel386: return kProcessor386;
    default: return kProcessorOther;
  }
}

static uint64_t Win32TotalMemory() { return System().TotalPhys(); }

static int Win32Version(uint32_t *major, uint32_t *minor) {
  OsVersion v{};
  if (!System().VersionEx(&v)) return 0;
  *major = v.major;
  *minor = v.minor;
  return 1;
}

bool IsWin95Platform() {
  OsVersion v{};
  if (!System().VersionEx(&v)) return false;
  return v.platformId == 1;
}

const MachineSeam &Win32Machine() {
  static const MachineSeam seam = {
      Win32Processor,   Win32TotalMemory, Win32Version,   Win32DisplayName, Win32PointerPresent,
      Win32PointerName, Win32PortCount,   Win32NextDrive, Win32DriveKind,
  };
  return seam;
}
