// Drives on Linux: drive letters for the machine's floppies and mounted file
// systems, as the inventory's walk over A: to Z: sees them.
//
//   A:, B:     the floppy drives fd0 and fd1 of /sys/block, mounted or not;
//   C:         the root file system;
//   D: to Z:   the other mounted disks and network shares, in the order of
//              the mount table (/proc/mounts); more of them get no letter.
//
// A mount other than the root gives a drive when it stands on a block device
// (its source is a /dev path and /proc/filesystems does not mark its type
// "nodev"), is a network share or is a ramfs. A device or share mounted twice
// (bind mounts) gives one drive, at its first mount. Left out: the pseudo
// and virtual file systems (proc, sysfs, cgroup, tmpfs, overlay ...), whose
// many mounts are the system's own, and loop devices, which are image files
// (snap packages, for one) rather than drives.
//
// Drive types: CD-ROM (5) for iso9660 and udf and for the devices sr*;
// network (4) for nfs, cifs, smb and the other shares below; RAM disk (6) for
// ramfs and the RAM block devices ram* and zram*; removable (2) for the
// floppies and a disk whose /sys/block attribute "removable" is 1; fixed (3)
// otherwise, the root also when it stands on no block device (a container's
// overlay). Free space is the statvfs of the mount point, taken under the
// system root like every other path.
//
// The disk device of a drive ("\\.\X:") answers the media-type query from
// /sys/block alone; it is never opened. A removable disk with the sector
// count of a floppy format answers that format, another removable disk
// "other removable media" and a fixed one "fixed media", each as one record.
#include <sys/statvfs.h>

#include <array>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

constexpr uint32_t kNoRootDir = 1, kRemovable = 2, kFixed = 3, kRemote = 4,
                   kCdRom = 5, kRamDisk = 6;

constexpr uint32_t kGetMediaTypes = 0x70C00;  // IOCTL_DISK_GET_MEDIA_TYPES
constexpr uint32_t kRemovableMedia = 11, kFixedMedia = 12;
constexpr DeviceHandle kFirstDriveDevice = 0x4B00;  // + the drive index

const char *const kNetworkTypes[] = {"nfs",   "nfs4",       "cifs",           "smb3",
                                     "smbfs", "ncpfs",      "afs",            "ceph",
                                     "9p",    "fuse.sshfs", "fuse.glusterfs", "davfs"};

struct Drive {
  uint32_t type = kNoRootDir;
  std::string mountPoint;  // as the mount table gives it; empty when not mounted
  std::string disk, part;  // the /sys/block disk and partition; empty without one
};

struct Mount {
  std::string source, point, type;
};

// A mount-table field with its octal escapes (\040 for a blank) undone.
std::string Unescape(const std::string &field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        field.find_first_not_of("01234567", i + 1) >= i + 4) {
      out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::string text;
  if (!ReadSysFile("/proc/mounts", &text)) return mounts;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Mount m;
    if (fields >> m.source >> m.point >> m.type)
      mounts.push_back({Unescape(m.source), Unescape(m.point), Unescape(m.type)});
  }
  return mounts;
}

std::set<std::string> NodevTypes() {
  std::set<std::string> types;
  std::string text;
  if (!ReadSysFile("/proc/filesystems", &text)) return types;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first, second;
    if (fields >> first >> second && first == "nodev") types.insert(second);
  }
  return types;
}

bool IsNetworkType(const std::string &type) {
  for (const char *network : kNetworkTypes)
    if (type == network) return true;
  return false;
}

// The /sys/block disk and partition of a /dev source, through its link
// (/dev/mapper/root leads to dm-0, /dev/disk/by-uuid/... to sda1).
void FindBlockDevice(const std::string &source, Drive *drive) {
  if (!StartsWith(source, "/dev/")) return;
  std::string name = SysLinkName(source);
  if (name.empty()) name = source.substr(source.find_last_of('/') + 1);
  if (name.empty()) return;
  if (SysExists("/sys/block/" + name)) {
    drive->disk = name;
    return;
  }
  for (const std::string &disk : ListSysFolder("/sys/block")) {
    if (SysExists("/sys/block/" + disk + "/" + name)) {
      drive->disk = disk;
      drive->part = name;
      return;
    }
  }
}

// The drive a mount gives, with type kNoRootDir when it gives none.
Drive MountedDrive(const Mount &m, const std::set<std::string> &nodev, bool root) {
  Drive drive;
  drive.mountPoint = m.point;
  FindBlockDevice(m.source, &drive);
  const std::string &disk = drive.disk;
  bool onDevice = StartsWith(m.source, "/dev/") && !nodev.count(m.type);
  if (StartsWith(disk, "loop")) {
    drive.type = root ? kFixed : kNoRootDir;
  } else if (m.type == "iso9660" || m.type == "udf" || StartsWith(disk, "sr")) {
    drive.type = kCdRom;
  } else if (IsNetworkType(m.type)) {
    drive.type = kRemote;
  } else if (m.type == "ramfs" || StartsWith(disk, "ram") || StartsWith(disk, "zram")) {
    drive.type = kRamDisk;
  } else if (!disk.empty() && SysAttribute("/sys/block/" + disk + "/removable") == "1") {
    drive.type = kRemovable;
  } else if (onDevice || root) {
    drive.type = kFixed;
  }
  return drive;
}

std::array<Drive, 26> ReadDrives() {
  std::array<Drive, 26> drives;
  std::vector<Mount> mounts = ReadMounts();
  std::set<std::string> nodev = NodevTypes(), seen;
  // A drive is its block device, or its source when it has none.
  auto identity = [](const Drive &d, const Mount &m) {
    return d.disk.empty() ? m.source : d.disk + "/" + d.part;
  };

  for (int i = 0; i < 2; ++i) {
    std::string floppy = "fd" + std::to_string(i);
    if (!SysExists("/sys/block/" + floppy)) continue;
    drives[i].type = kRemovable;
    drives[i].disk = floppy;
  }
  const Mount *root = nullptr;  // the last mount on / is the one in sight
  for (const Mount &m : mounts)
    if (m.point == "/") root = &m;
  if (root) {
    drives[2] = MountedDrive(*root, nodev, true);
    seen.insert(identity(drives[2], *root));
  }
  size_t next = 3;
  for (const Mount &m : mounts) {
    if (&m == root) continue;
    Drive drive = MountedDrive(m, nodev, false);
    std::string id = identity(drive, m);
    if (drive.disk == "fd0" || drive.disk == "fd1") {
      drives[drive.disk[2] - '0'].mountPoint = m.point;
      continue;
    }
    if (drive.type == kNoRootDir || !seen.insert(id).second || next >= drives.size()) continue;
    drives[next++] = drive;
  }
  return drives;
}

// The drive index of a root path "X:\" (or "X:"), -1 for any other text.
int DriveIndex(const char *root) {
  if (!root || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':') return -1;
  if (root[2] != '\0' && !(root[2] == '\\' && root[3] == '\0')) return -1;
  return std::toupper(static_cast<unsigned char>(root[0])) - 'A';
}

struct MediaFormat {
  uint64_t sectors;
  uint32_t mediaType, cylinders, heads, sectorsPerTrack;
};

constexpr MediaFormat kFloppyFormats[] = {
    {720, 6, 40, 2, 9},     // F5_360_512
    {2400, 1, 80, 2, 15},   // F5_1Pt2_512
    {1440, 5, 80, 2, 9},    // F3_720_512
    {2880, 2, 80, 2, 18},   // F3_1Pt44_512
    {5760, 3, 80, 2, 36},   // F3_2Pt88_512
};

void PutUint32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutUint64(uint8_t *at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint32_t DriveTypeOf(const char *root) {
  int index = DriveIndex(root);
  if (index < 0) return kNoRootDir;
  return ReadDrives()[index].type;
}

int DriveFreeSpace(const char *root, uint32_t *sectorsPerCluster, uint32_t *bytesPerSector,
                   uint32_t *freeClusters, uint32_t *totalClusters) {
  int index = DriveIndex(root);
  if (index < 0) return 0;
  Drive drive = ReadDrives()[index];
  struct statvfs info;
  if (drive.mountPoint.empty() || statvfs(SysPath(drive.mountPoint).c_str(), &info) != 0) return 0;
  uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  uint64_t sector = unit >= 512 && unit % 512 == 0 ? 512 : unit;
  uint64_t perCluster = unit / sector;
  uint64_t total = info.f_blocks, free = info.f_bavail;
  // Clusters grow until their counts fit 32 bits, keeping the size.
  while (total > 0xFFFFFFFFu && perCluster <= 0x7FFFFFFFu) {
    perCluster *= 2;
    total /= 2;
    free /= 2;
  }
  *sectorsPerCluster = static_cast<uint32_t>(perCluster);
  *bytesPerSector = static_cast<uint32_t>(sector);
  *totalClusters = static_cast<uint32_t>(total);
  *freeClusters = static_cast<uint32_t>(free);
  return 1;
}

DeviceHandle OpenDriveDevice(const char *name, uint32_t, uint32_t) {
  // Only the disk devices "\\.\X:"; COM and LPT ports are never opened here.
  if (!name || std::strncmp(name, "\\\\.\\", 4) != 0) return kNoDevice;
  int index = DriveIndex(name + 4);
  if (index < 0 || name[6] != '\0' || ReadDrives()[index].disk.empty()) return kNoDevice;
  return kFirstDriveDevice + index;
}

int DriveDeviceControl(DeviceHandle device, uint32_t code, void *out, uint32_t size,
                       uint32_t *returned) {
  constexpr uint32_t kRecord = 24;  // DISK_GEOMETRY
  if (device < kFirstDriveDevice || device >= kFirstDriveDevice + 26) return 0;
  if (code != kGetMediaTypes || !out || size < kRecord || !returned) return 0;
  Drive drive = ReadDrives()[device - kFirstDriveDevice];
  if (drive.disk.empty()) return 0;
  std::string block = "/sys/block/" + drive.disk;
  uint64_t sectors = SysNumber(SysAttribute(block + (drive.part.empty() ? "" : "/" + drive.part) + "/size"), 0);
  bool removable = drive.type == kRemovable;
  MediaFormat format = {sectors, removable ? kRemovableMedia : kFixedMedia,
                        static_cast<uint32_t>(sectors / (255 * 63)), 255, 63};
  for (const MediaFormat &floppy : kFloppyFormats)
    if (removable && floppy.sectors == sectors) format = floppy;
  uint8_t *record = static_cast<uint8_t *>(out);
  PutUint64(record, format.cylinders);
  PutUint32(record + 8, format.mediaType);
  PutUint32(record + 12, format.heads);
  PutUint32(record + 16, format.sectorsPerTrack);
  PutUint32(record + 20, 512);
  *returned = kRecord;
  return 1;
}

int CloseDriveDevice(DeviceHandle device) {
  return device >= kFirstDriveDevice && device < kFirstDriveDevice + 26;
}
