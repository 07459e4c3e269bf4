// The processor class, the installed memory and the version text: thin
// questions to the machine, answered at once.
#include <algorithm>
#include <cstdint>

#include "inventory/inventory.h"
#include "korvel.h"
#include "status/format.h"

int32_t KORVEL_STDCALL Korvel_Hardware(int32_t /*ignored*/) { return 1; }

int32_t Korvel_CPUtype() {
  switch (Machine().Processor()) {
    case kProcessor486: return 65;
    case kProcessor386: return 33;
    default: return 129;
  }
}

int32_t Korvel_MemoryData(int32_t kind) {
  switch (kind) {
    // Windows counts the memory in 32 bits; a 64-bit count that does not fit
    // the answer is its largest, never a wrapped one.
    case 1: return static_cast<int32_t>(std::min<uint64_t>(Machine().TotalMemory() / 1000, INT32_MAX));
    case 2:
    case 4: return 0;
    default: return -1;
  }
}

int32_t Korvel_OSversion(int32_t kind, char *out) {
  if (kind == 1) return 0;
  uint32_t major = 0, minor = 0;
  Machine().Version(&major, &minor);
  // The fields are written as signed 32-bit numbers, so the text never
  // exceeds its 24 bytes.
  FormatTextArgs(out, 24, "%ld.%02ld", static_cast<int32_t>(major), static_cast<int32_t>(minor));
  return 0;
}
