// The drives: the walk over the letters A: to Z: and each drive's kind and
// size, with the exports' bounds; the machine knows which drives there are.
#include "inventory/inventory.h"
#include "korvel.h"

int32_t Korvel_GetNextDrive(int32_t prev) {
  if (prev < -1 || prev > kLastDrive - 1) return -1;
  return Machine().NextDrive(prev);
}

int32_t Korvel_DriveData(int32_t drive, int32_t *kind, int32_t *size) {
  if (drive < 0 || drive > kLastDrive) return -1;
  Machine().DriveKind(drive, kind, size);
  return 0;
}
