// The serial and parallel port counts, the default printer's name and the
// printer status.
#include <cstring>

#include "inventory/inventory.h"
#include "korvel.h"
#include "platform/printer.h"

static const uint32_t kEntrySize = 81;

int32_t Korvel_Ports(int32_t kind) { return Machine().PortCount(kind); }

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
