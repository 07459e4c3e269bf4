// The Linux system queries that live in files of their own: the registry
// view (sysreg.cpp) and the drives with their devices (drives.cpp). Each
// answers as the Win32 call of the system-query seam that it stands for.
#pragma once
#include "platform/system.h"

long ViewOpenKey(RegKey key, const char *subKey, uint32_t access, RegKey *result);
long ViewEnumKey(RegKey key, uint32_t index, char *name, uint32_t size);
long ViewQueryValue(RegKey key, const char *value, uint8_t *data, uint32_t *size);
long ViewCloseKey(RegKey key);
bool PointingDevicePresent();

uint32_t DriveTypeOf(const char *root);
int DriveFreeSpace(const char *root, uint32_t *sectorsPerCluster, uint32_t *bytesPerSector,
                   uint32_t *freeClusters, uint32_t *totalClusters);
DeviceHandle OpenDriveDevice(const char *name, uint32_t access, uint32_t share);
int DriveDeviceControl(DeviceHandle device, uint32_t code, void *out, uint32_t size,
                       uint32_t *returned);
int CloseDriveDevice(DeviceHandle device);
