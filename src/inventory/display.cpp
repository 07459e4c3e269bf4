// The display and the pointing device: the two probe codes through their
// tables, and the two descriptions the machine gives.
#include "inventory/inventory.h"
#include "korvel.h"

static const struct {
  int32_t first, last, code;
} kDisplayTable[] = {
    {0, 0, 4}, {16, 18, 8}, {32, 33, 16}, {48, 49, 32}, {64, 66, 64}, {80, 80, 128}, {224, 224, 256}, {240, 240, 2},
};
static const int32_t kOtherDisplay = 1;

static const struct { int32_t type, code; } kPointerTable[] = {{1, 8}, {2, 4}, {3, 16}, {4, 32}, {5, 64}};
static const int32_t kOtherPointer = 2;
static const int32_t kNoPointer = 1;

int32_t DisplayCode(int32_t adapterKind) {
  for (const auto &row : kDisplayTable)
    if (adapterKind >= row.first && adapterKind <= row.last) return row.code;
  return kOtherDisplay;
}

int32_t PointerCode(int32_t typeNumber) {
  for (const auto &row : kPointerTable)
    if (typeNumber == row.type) return row.code;
  return kOtherPointer;
}

int32_t VideoKindProbe() { return 1; }
int32_t MouseKindProbe() { return 0; }

// The probe's constant 1 falls between the rows 0 and 16 to 18, so the answer is kOtherDisplay.
int32_t Korvel_VideoType() { return DisplayCode(VideoKindProbe()); }

int32_t Korvel_VideoType32(char *out) {
  out[0] = '\0';
  return Machine().DisplayName(out);
}

int32_t Korvel_MouseType() {
  if (!Machine().PointerPresent()) return kNoPointer;
  // The shift drops the low byte and keeps the type number above it; the probe's 0 gives type 0,
  // which has no row, hence kOtherPointer.
  return PointerCode(MouseKindProbe() >> 8);
}

int32_t Korvel_MouseType32(char *out) {
  // Emptied first, so out reads as an empty string if no name is written; it must not be null.
  out[0] = '\0';
  return Machine().PointerName(out);
}
