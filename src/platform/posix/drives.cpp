// Drives on Linux: drive letters for the machine's floppies and mounted file
// systems, each with its kind and size.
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
// Kinds: CD-ROM for iso9660 and udf and for the devices sr*; network for
// nfs, cifs, smb and the other shares below; RAM disk for ramfs and the RAM
// block devices ram* and zram*; removable for the floppies and a disk whose
// /sys/block attribute "removable" is 1, a floppy format when its sector
// count is one, else not identified; fixed otherwise, the root also when it
// stands on no block device (a container's overlay). Sizes are the statvfs
// of the mount point, taken under the system root like every other path. No
// disk device is opened: /sys/block tells all.
#include <sys/statvfs.h>

#include <array>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/sysquery.h"
#include "platform/posix/sysroot.h"

namespace {

enum Medium { kAbsent, kRemovable, kFixed, kRemote, kCdRom, kRamDisk };

const char *const kNetworkTypes[] = {"nfs", "nfs4", "cifs", "smb3",       "smbfs",          "ncpfs",
                                     "afs", "ceph", "9p",   "fuse.sshfs", "fuse.glusterfs", "davfs"};

struct Drive {
  Medium type = kAbsent;
  std::string mountPoint;   // as the mount table gives it; empty when not mounted
  std::string disk, part;   // the /sys/block disk and partition; empty without one
};

struct Mount {
  std::string source, point, type;
};

// A mount-table field with its octal escapes (\040 for a blank) undone.
std::string Unescape(const std::string &field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4) {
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

// The drive a mount gives, with type kAbsent when it gives none.
Drive MountedDrive(const Mount &m, const std::set<std::string> &nodev, bool root) {
  Drive drive;
  drive.mountPoint = m.point;
  FindBlockDevice(m.source, &drive);
  const std::string &disk = drive.disk;
  bool onDevice = StartsWith(m.source, "/dev/") && !nodev.count(m.type);
  if (StartsWith(disk, "loop")) {
    drive.type = root ? kFixed : kAbsent;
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
  auto identity = [](const Drive &d, const Mount &m) { return d.disk.empty() ? m.source : d.disk + "/" + d.part; };

  for (int i = 0; i < 2; ++i) {
    std::string floppy = "fd" + std::to_string(i);
    if (!SysExists("/sys/block/" + floppy)) continue;
    drives[i].type = kRemovable;
    drives[i].disk = floppy;
  }
  const Mount *root = nullptr;   // the last mount on / is the one in sight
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
    if (drive.type == kAbsent || !seen.insert(id).second || next >= drives.size()) continue;
    drives[next++] = drive;
  }
  return drives;
}

// The floppy formats by their sector count: the size in kilobytes and the kind.
constexpr struct {
  uint64_t sectors;
  int32_t format, kind;
} kFloppyFormats[] = {
    {720, 360, kDriveFloppy360},    {2400, 1200, kDriveFloppy1200}, {1440, 720, kDriveFloppy720},
    {2880, 1440, kDriveFloppy1440}, {5760, 2880, kDriveFloppy2880},
};

void FloppyKind(const Drive &drive, int32_t *kind, int32_t *size) {
  std::string block = "/sys/block/" + drive.disk + (drive.part.empty() ? "" : "/" + drive.part);
  int64_t sectors = drive.disk.empty() ? 0 : SysNumber(SysAttribute(block + "/size"), 0);
  *kind = kDriveUnidentified;
  *size = 0;
  for (const auto &floppy : kFloppyFormats)
    if (static_cast<uint64_t>(sectors) == floppy.sectors) {
      *kind = floppy.kind;
      *size = floppy.format;
    }
}

// Millions of bytes of the file system mounted there; 0 when not mounted.
int32_t Capacity(const Drive &drive) {
  struct statvfs info;
  if (drive.mountPoint.empty() || statvfs(SysPath(drive.mountPoint).c_str(), &info) != 0) return 0;
  uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  return static_cast<int32_t>(unit * info.f_blocks / 1000000);
}

}   // namespace

int32_t NextDrive(int32_t prev) {
  std::array<Drive, 26> drives = ReadDrives();
  for (int32_t i = prev + 1; i <= kLastDrive; ++i)
    if (drives[i].type != kAbsent) return i;
  return -1;
}

void DriveKindAndSize(int32_t drive, int32_t *kind, int32_t *size) {
  Drive d = ReadDrives()[drive];
  *size = 0;
  switch (d.type) {
    case kAbsent: *kind = kDriveNone; return;
    case kRemovable: FloppyKind(d, kind, size); return;
    case kFixed: *kind = kDriveFixed; break;
    case kRemote: *kind = kDriveNetwork; return;
    case kCdRom: *kind = kDriveCdRom; return;
    case kRamDisk: *kind = kDriveRamDisk; break;
  }
  *size = Capacity(d);
}
