// The drives as Windows gives them: the drive type of each root path, floppy
// drives told apart by the last media type their device reports, fixed disks
// and RAM disks given in millions of bytes.
#include <cstring>

#include "inventory/inventory.h"

static const uint32_t kRemovable = 2, kFixed = 3, kRemote = 4, kCdRom = 5, kRamDisk = 6;
static const uint32_t kShareWrite = 2;            // FILE_SHARE_WRITE
static const uint32_t kGetMediaTypes = 0x70C00;   // IOCTL_DISK_GET_MEDIA_TYPES
static const uint32_t kGeometrySize = 24;         // DISK_GEOMETRY
static const uint32_t kMediaTypeOffset = 8;       // after its 64-bit cylinder count
static const uint32_t kMediaListSize = 5 * kGeometrySize;

// Drive type, the kind it gives and whether the drive's capacity is its
// size. Removable drives take their kind from the floppy formats.
static const struct {
  uint32_t type;
  int32_t kind;
  bool sized;
} kDriveKinds[] = {
    {0, kDriveUnidentified, false},  {1, kDriveNone, false},       {kFixed, kDriveFixed, true},
    {kRemote, kDriveNetwork, false}, {kCdRom, kDriveCdRom, false}, {kRamDisk, kDriveRamDisk, true},
};

// Media type, the format it names and the drive's kind for that format.
static const struct {
  uint32_t mediaType;
  int32_t format, kind;
} kFloppyFormats[] = {
    {6, 360, kDriveFloppy360},     // F5_360_512
    {1, 1200, kDriveFloppy1200},   // F5_1Pt2_512
    {5, 720, kDriveFloppy720},     // F3_720_512
    {2, 1440, kDriveFloppy1440},   // F3_1Pt44_512
    {3, 2880, kDriveFloppy2880},   // F3_2Pt88_512
};

namespace {
struct RootPath {   // "X:\" with the drive's letter
  char text[4] = "X:\\";
  explicit RootPath(int32_t drive) { text[0] = static_cast<char>('A' + drive); }
};
}   // namespace

static uint32_t DriveTypeOf(int32_t drive) { return System().DriveType(RootPath(drive).text); }

bool SecondFloppyPresent() { return DriveTypeOf(1) >= 2; }

int32_t FloppyFormat(int32_t drive) {
  char device[] = "\\\\.\\A:";
  device[4] = static_cast<char>('A' + drive);
  DeviceHandle h = System().CreateFile(device, 0, kShareWrite);
  if (h == kNoDevice) return kUnidentified;
  uint8_t list[kMediaListSize];
  uint32_t returned = 0;
  int ok = System().DeviceIoControl(h, kGetMediaTypes, list, sizeof list, &returned);
  System().CloseHandle(h);
  // A list longer than five records fails the call.
  if (!ok || returned > sizeof list) return kUnidentified;
  uint32_t records = returned / kGeometrySize;
  if (records == 0) return kUnidentified;
  uint32_t mediaType;
  std::memcpy(&mediaType, list + (records - 1) * kGeometrySize + kMediaTypeOffset, sizeof mediaType);
  for (const auto &row : kFloppyFormats)
    if (row.mediaType == mediaType) return row.format;
  return kUnidentified;
}

int32_t DriveCapacity(int32_t drive) {
  uint32_t sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
  if (!System().DiskFreeSpace(RootPath(drive).text, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
    return 0;
  uint64_t bytes = uint64_t{bytesPerSector} * sectorsPerCluster * totalClusters;
  return static_cast<int32_t>(bytes / 1000000);
}

int32_t Win32NextDrive(int32_t prev) {
  for (int32_t i = prev + 1; i <= kLastDrive; ++i) {
    if (i == 1 && !SecondFloppyPresent()) continue;
    uint32_t type = DriveTypeOf(i);
    if (type >= kRemovable && type <= kRamDisk) return i;
  }
  return -1;
}

static void FloppyKind(int32_t drive, int32_t *kind, int32_t *size) {
  int32_t format = FloppyFormat(drive);
  *kind = kDriveUnidentified;
  *size = 0;
  for (const auto &row : kFloppyFormats)
    if (row.format == format) {
      *kind = row.kind;
      *size = format;
    }
}

void Win32DriveKind(int32_t drive, int32_t *kind, int32_t *size) {
  if (drive == 1 && !SecondFloppyPresent()) {
    *kind = kDriveNone;
    *size = 0;
    return;
  }
  uint32_t type = DriveTypeOf(drive);
  if (type == kRemovable) {
    FloppyKind(drive, kind, size);
    return;
  }
  // A drive that reads as remote may be a CD-ROM drive coming up: ask again.
  if (type == kRemote && DriveTypeOf(drive) == kCdRom) type = kCdRom;
  *kind = kDriveUnidentified;
  *size = 0;
  for (const auto &row : kDriveKinds)
    if (row.type == type) {
      *kind = row.kind;
      if (row.sized) *size = DriveCapacity(drive);
    }
}
