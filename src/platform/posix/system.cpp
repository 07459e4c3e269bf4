// The system queries on Linux, which has none of these Win32 services: each
// answers as a Windows without the service would (no registry key, no
// device, no drive, a refused version). The Linux inventory does not ask
// them; it asks its machine (machine.cpp), which reads the kernel's files.
// They are here so that the Win32 answers of the inventory, built natively
// for their tests over a fake, have a system to fall back on.
#include "platform/system.h"

namespace {

constexpr long kFileNotFound = 2;    // ERROR_FILE_NOT_FOUND
constexpr long kInvalidHandle = 6;   // ERROR_INVALID_HANDLE
constexpr long kNoMoreItems = 259;   // ERROR_NO_MORE_ITEMS
constexpr uint32_t kNoRootDir = 1;   // DRIVE_NO_ROOT_DIR

uint32_t ProcessorType() { return 0; }
uint64_t TotalPhys() { return 0; }
int VersionEx(OsVersion *) { return 0; }
uint32_t Version() { return 0; }
int SystemMetrics(int) { return 0; }
long RegOpen(RegKey, const char *, uint32_t, RegKey *) { return kFileNotFound; }
long RegEnum(RegKey, uint32_t, char *, uint32_t) { return kNoMoreItems; }
long RegQuery(RegKey, const char *, uint8_t *, uint32_t *) { return kFileNotFound; }
long RegClose(RegKey) { return kInvalidHandle; }
DeviceHandle CreateFile(const char *, uint32_t, uint32_t) { return kNoDevice; }
int IoControl(DeviceHandle, uint32_t, void *, uint32_t, uint32_t *) { return 0; }
int CloseHandle(DeviceHandle) { return 0; }
uint32_t DriveType(const char *) { return kNoRootDir; }
int DiskFreeSpace(const char *, uint32_t *, uint32_t *, uint32_t *, uint32_t *) { return 0; }

}   // namespace

const SystemSeam &SystemQueries() {
  static const SystemSeam seam = {
      ProcessorType, TotalPhys, VersionEx,  Version,   SystemMetrics, RegOpen,   RegEnum,
      RegQuery,      RegClose,  CreateFile, IoControl, CloseHandle,   DriveType, DiskFreeSpace,
  };
  return seam;
}
