// The system-query seam: the Win32 calls behind the machine seam's Windows
// answers (Win32Machine, machine.h): the processor, the memory, the version,
// the system metrics, the registry under HKEY_LOCAL_MACHINE, device opens and
// the drive queries. Each call answers as its Win32 counterpart does.
#pragma once
#include <cstdint>

using RegKey = uintptr_t;
constexpr RegKey kLocalMachine = 0x80000002;   // HKEY_LOCAL_MACHINE
constexpr long kRegSuccess = 0;                // ERROR_SUCCESS

using DeviceHandle = intptr_t;
constexpr DeviceHandle kNoDevice = -1;   // INVALID_HANDLE_VALUE

struct OsVersion {   // the fields of OSVERSIONINFOA the inventory reads
  uint32_t major, minor, platformId;
};

struct SystemSeam {
  uint32_t (*ProcessorType)();        // SYSTEM_INFO.dwProcessorType
  uint64_t (*TotalPhys)();            // bytes: MEMORYSTATUS.dwTotalPhys on Windows
  int (*VersionEx)(OsVersion *out);   // GetVersionExA with the size 148; 0 when refused
  uint32_t (*Version)();              // GetVersion
  int (*SystemMetrics)(int index);

  long (*RegOpenKeyEx)(RegKey key, const char *subKey, uint32_t access, RegKey *result);
  long (*RegEnumKey)(RegKey key, uint32_t index, char *name, uint32_t size);
  long (*RegQueryValueEx)(RegKey key, const char *value, uint8_t *data, uint32_t *size);
  long (*RegCloseKey)(RegKey key);

  // CreateFileA with OPEN_EXISTING and no flags, attributes or template.
  DeviceHandle (*CreateFile)(const char *name, uint32_t access, uint32_t share);
  int (*DeviceIoControl)(DeviceHandle, uint32_t code, void *out, uint32_t size, uint32_t *returned);
  int (*CloseHandle)(DeviceHandle);

  uint32_t (*DriveType)(const char *root);   // GetDriveTypeA
  int (*DiskFreeSpace)(const char *root, uint32_t *sectorsPerCluster, uint32_t *bytesPerSector, uint32_t *freeClusters,
                       uint32_t *totalClusters);
};

const SystemSeam &System();
void UseSystem(const SystemSeam *seam);
const SystemSeam &SystemQueries();
