// The system queries on Windows: the calls themselves, each answering as the
// seam says, and the machine that the inventory asks, which is answered
// through them.
//
// The seams' headers come first: the system seam's members carry the names
// of macros of <windows.h> (CreateFile, RegOpenKeyEx and others), so the
// table below is filled in order and never names them.
#include "platform/system.h"

#include <windows.h>

#include "platform/machine.h"

// Wraps Win32 calls in plain functions with the seam's own types and hands them out as one table
// of function pointers. Callers hold registry keys and device handles as opaque values, which two
// small casts turn back into Windows handles on the way in. The wrappers keep no state, so whoever
// opens a key or handle must close it through the matching entry. Registry wrappers answer a
// Windows error code, zero for success, while the version, device and disk calls answer nonzero
// for success.
static HKEY K(RegKey key) { return reinterpret_cast<HKEY>(key); }
static HANDLE H(DeviceHandle h) { return reinterpret_cast<HANDLE>(h); }

static uint32_t Win32ProcessorType() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwProcessorType;
}

static uint64_t Win32TotalPhys() {
  MEMORYSTATUS status;
  GlobalMemoryStatus(&status);
  return status.dwTotalPhys;
}

static int Win32VersionEx(OsVersion *out) {
  OSVERSIONINFOA info;
  // Five 4-byte fields and 128 characters make 148. GetVersionExA tells the structure's kind by
  // this size, so it is set before the call.
  static_assert(sizeof info == 148);
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  *out = {info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId};
  return 1;
}

// Packed: the major version is in the low byte, the minor in the next, so a low word of 0x0105 is
// 5.1.
static uint32_t Win32Version() { return GetVersion(); }
static int Win32SystemMetrics(int index) { return GetSystemMetrics(index); }

static long Win32RegOpen(RegKey key, const char *subKey, uint32_t access, RegKey *result) {
  HKEY opened;
  LONG rc = RegOpenKeyExA(K(key), subKey, 0, access, &opened);
  if (rc == ERROR_SUCCESS) *result = reinterpret_cast<RegKey>(opened);
  return rc;
}

static long Win32RegEnum(RegKey key, uint32_t index, char *name, uint32_t size) {
  return RegEnumKeyA(K(key), index, name, size);
}

static long Win32RegQuery(RegKey key, const char *value, uint8_t *data, uint32_t *size) {
  DWORD bytes = *size;
  // On ERROR_MORE_DATA the size needed comes back in bytes, so it is stored whatever the result.
  LONG rc = RegQueryValueExA(K(key), value, nullptr, nullptr, data, &bytes);
  *size = bytes;
  return rc;
}

static long Win32RegClose(RegKey key) { return RegCloseKey(K(key)); }

static DeviceHandle Win32CreateFile(const char *name, uint32_t access, uint32_t share) {
  // A failed open gives INVALID_HANDLE_VALUE, not null.
  HANDLE h = CreateFileA(name, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  return reinterpret_cast<DeviceHandle>(h);
}

static int Win32DeviceIoControl(DeviceHandle h, uint32_t code, void *out, uint32_t size, uint32_t *returned) {
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(H(h), code, nullptr, 0, out, size, &bytes, nullptr);
  *returned = bytes;
  return ok;
}

static int Win32CloseHandle(DeviceHandle h) { return CloseHandle(H(h)); }
static uint32_t Win32DriveType(const char *root) { return GetDriveTypeA(root); }

static int Win32DiskFreeSpace(const char *root, uint32_t *sectorsPerCluster, uint32_t *bytesPerSector,
                              uint32_t *freeClusters, uint32_t *totalClusters) {
  DWORD spc, bps, free, total;
  if (!GetDiskFreeSpaceA(root, &spc, &bps, &free, &total)) return 0;
  *sectorsPerCluster = spc;
  *bytesPerSector = bps;
  *freeClusters = free;
  *totalClusters = total;
  return 1;
}

const SystemSeam &SystemQueries() {
  // Order matters: Win32ProcessorType and Win32Version share a signature, so swapping them would
  // still compile.
  static const SystemSeam seam = {
      Win32ProcessorType,   Win32TotalPhys,   Win32VersionEx, Win32Version,       Win32SystemMetrics,
      Win32RegOpen,         Win32RegEnum,     Win32RegQuery,  Win32RegClose,      Win32CreateFile,
      Win32DeviceIoControl, Win32CloseHandle, Win32DriveType, Win32DiskFreeSpace,
  };
  return seam;
}

const MachineSeam &SystemMachine() { return Win32Machine(); }
