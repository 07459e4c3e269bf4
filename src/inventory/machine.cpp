// The processor class, the installed memory, the version text and the
// platform family: thin questions to the system, answered at once.
#include "inventory/inventory.h"
#include "korvel.h"
#include "status/format.h"

static const uint32_t kIntel386 = 386, kIntel486 = 486;

int32_t KORVEL_STDCALL Korvel_Hardware(int32_t /*ignored*/) { return 1; }

int32_t Korvel_CPUtype() {
  switch (System().ProcessorType()) {
    case kIntel486: return 65;
    case kIntel386: return 33;
    default: return 129;
  }
}

int32_t Korvel_MemoryData(int32_t kind) {
  switch (kind) {
    case 1: return static_cast<int32_t>(static_cast<uint32_t>(System().TotalPhys() / 1000));
    case 2:
    case 4: return 0;
    default: return -1;
  }
}

int32_t Korvel_OSversion(int32_t kind, char *out) {
  if (kind == 1) return 0;
  OsVersion v{};
  System().VersionEx(&v);
  // The fields are written as signed 32-bit numbers, so the text never
  // exceeds its 24 bytes.
  FormatTextArgs(out, 24, "%ld.%02ld", static_cast<int32_t>(v.major), static_cast<int32_t>(v.minor));
  return 0;
}

bool IsWin95Platform() {
  OsVersion v{};
  if (!System().VersionEx(&v)) return false;
  return v.platformId == 1;
}
