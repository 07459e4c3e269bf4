// The inventory on Linux: the exports' answers over the Linux machine, each
// test on a small fixture tree of /proc, /sys and a mount table that
// KORVEL_SYSROOT points at, so that nothing depends on the machine the tests
// run on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korvel.h"
#include "platform/machine.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

// Each test starts from an empty root and adds just the files its question needs. Tests rewrite
// those files between two calls and expect the new answer, so they hold only while the inventory
// reads the tree afresh on every call.
class LinuxInventory : public ::testing::Test {
 protected:
  void SetUp() override {
    root = TempPath("sysroot");
    fs::create_directories(root);
    setenv("KORVEL_SYSROOT", root.c_str(), 1);
  }
  void TearDown() override {
    // The variable goes first, so that no later query is led to a tree that is being removed.
    unsetenv("KORVEL_SYSROOT");
    fs::remove_all(root);
  }
  // The path must begin with a slash, since it is appended to root as plain text. Calling it again
  // with the same path replaces the text, which is how the tables of cases below move from one
  // answer to the next.
  void File(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(root + path).parent_path());
    WriteFileText(root + path, text);
  }
  void Folder(const std::string &path) { fs::create_directories(root + path); }
  // The target is stored as given and need not exist, so a link may dangle on purpose.
  void Link(const std::string &path, const std::string &target) {
    fs::create_directories(fs::path(root + path).parent_path());
    fs::create_directory_symlink(target, root + path);
  }
  // Capacity of a fixture folder in millions of bytes, as statvfs gives it.
  int32_t Megabytes(const std::string &path) {
    struct statvfs info;
    EXPECT_EQ(statvfs((root + path).c_str(), &info), 0);
    // The fixture lies on whatever disk the tests run on, so the expected size is measured, not
    // written down. The product is formed in 64 bits before the division: 4096-byte fragments
    // times 25000000 blocks is 102400000000 bytes, which gives 102400.
    return static_cast<int32_t>(uint64_t(info.f_frsize) * info.f_blocks / 1000000);
  }
  std::string root;
};

// The Win32 answers over Linux's system queries, which have none of the
// Win32 services: every export still keeps its contract.
TEST(LinuxSystemQueries, TheWin32AnswersFindNothing) {
  // This holds for the whole process, not just for this test, so the call with nullptr at the end
  // has to stay: the fixture tests expect the Linux answers.
  UseMachine(&Win32Machine());
  char out[95] = "x";
  // No drive answers -7, so a value the export failed to write would show.
  int32_t kind = -7, size = -7;
  EXPECT_EQ(Korvel_CPUtype(), 129);
  EXPECT_EQ(Korvel_MemoryData(1), 0);
  EXPECT_EQ(Korvel_OSversion(0, out), 0);
  EXPECT_STREQ(out, "0.00");
  EXPECT_EQ(Korvel_VideoType32(out), 0);
  EXPECT_EQ(Korvel_MouseType(), 1);
  EXPECT_EQ(Korvel_MouseType32(out), 0);
  // The version call left "0.00" in out, so an empty string here proves that the calls after it
  // cleared the field rather than left it alone.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Korvel_Ports(1), 0);
  EXPECT_EQ(Korvel_Ports(2), 0);
  EXPECT_EQ(Korvel_GetNextDrive(-1), -1);
  EXPECT_EQ(Korvel_DriveData(2, &kind, &size), 0);
  // The return value is 0 for a drive that exists and for one that does not; kind 2 is what says
  // there is none.
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(size, 0);
  UseMachine(nullptr);
}

// --- processor, memory, version ----------------------------------------------

TEST_F(LinuxInventory, ProcessorClassFromCpuinfo) {
  // Family 3 gives 33, family 4 gives 65, and 5 or more gives 129, which is also the answer when
  // no family is found. The last row guards the match on the key: its "CPU family: 4" is spelled
  // differently from the x86 "cpu family", and taking it for one would give 65.
  struct Case {
    const char *what, *cpuinfo;
    int32_t code;
  } cases[] = {
      {"386", "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 3\n", 33},
      {"486", "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 4\nmodel\t\t: 8\n", 65},
      {"Pentium", "processor\t: 0\ncpu family\t: 5\n", 129},
      {"today's x86", "processor\t: 0\ncpu family\t: 25\nprocessor\t: 1\ncpu family\t: 25\n", 129},
      {"not an x86", "processor\t: 0\nBogoMIPS\t: 48.00\nCPU architecture: 8\nCPU family: 4\n", 129},
  };
  for (const Case &c : cases) {
    File("/proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(Korvel_CPUtype(), c.code) << c.what;
  }
  fs::remove(root + "/proc/cpuinfo");
  EXPECT_EQ(Korvel_CPUtype(), 129) << "no cpuinfo";
}

TEST_F(LinuxInventory, MemoryInThousandsOfBytes) {
  EXPECT_EQ(Korvel_MemoryData(1), 0) << "no meminfo";
  // The kB of meminfo are units of 1024 bytes while the export counts thousands: 16384 * 1024 /
  // 1000 is 16777, rounded down.
  File("/proc/meminfo", "MemTotal:          16384 kB\nMemFree:            1000 kB\n");
  EXPECT_EQ(Korvel_MemoryData(1), 16777);   // 16 MiB / 1000
  // MemTotal now stands on the second line, so it must be found by its name and not by its place.
  File("/proc/meminfo", "MemFree:            1000 kB\nMemTotal:       67108864 kB\n");
  EXPECT_EQ(Korvel_MemoryData(1), 68719476);   // 64 GiB, past 32 bits in bytes
  EXPECT_EQ(Korvel_MemoryData(2), 0);
  EXPECT_EQ(Korvel_MemoryData(3), -1);
}

TEST_F(LinuxInventory, VersionIsTheKernelRelease) {
  // The minor number is padded to two digits, so 6.8 becomes "6.08" and stays below 6.18 becoming
  // "6.18". Whatever follows the second number is dropped, be it a third number or a suffix.
  struct Case {
    const char *release, *text;
  } cases[] = {
      {"6.8.0-31-generic\n", "6.08"},
      {"3.10.0-1160.el7.x86_64\n", "3.10"},
      {"2.6.32\n", "2.06"},
      {"6.18.44-fc-v5701\n", "6.18"},
  };
  for (const Case &c : cases) {
    File("/proc/sys/kernel/osrelease", c.release);
    char out[24];
    EXPECT_EQ(Korvel_OSversion(0, out), 0);
    EXPECT_STREQ(out, c.text) << c.release;
  }
  // The release of the last case is still in the file, hence 6 and 18.
  uint32_t major = 0, minor = 0;
  ASSERT_EQ(SystemMachine().Version(&major, &minor), 1);
  EXPECT_EQ(major, 6u);
  EXPECT_EQ(minor, 18u);
  File("/proc/sys/kernel/osrelease", "unknown\n");
  EXPECT_EQ(SystemMachine().Version(&major, &minor), 0) << "a release without a version is unknown";
  char out[24];
  // The machine reports failure by returning 0, but the export returns 0 in both cases; only the
  // text "0.00" shows that the version is unknown.
  EXPECT_EQ(Korvel_OSversion(0, out), 0);
  EXPECT_STREQ(out, "0.00");
}

// A FIFO where a file should be: it is not read (reading it would hang),
// as no device node is ever opened.
TEST_F(LinuxInventory, OnlyRegularFilesAreRead) {
  // mkfifo does not create parent folders, so /proc has to be there first.
  Folder("/proc");
  ASSERT_EQ(mkfifo((root + "/proc/cpuinfo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root + "/proc/meminfo").c_str(), 0600), 0);
  EXPECT_EQ(Korvel_CPUtype(), 129);
  EXPECT_EQ(Korvel_MemoryData(1), 0);
}

// --- ports ---------------------------------------------------------------------

TEST_F(LinuxInventory, SerialPortsAreRealUartsAndUsbAdapters) {
  File("/proc/sys/kernel/osrelease", "6.1.0\n");
  EXPECT_EQ(Korvel_Ports(1), 0) << "no serial port";
  // Four ttyS nodes, two with a UART behind them; consoles have no device.
  const char *types[] = {"4", "0", "0", "4"};
  for (int i = 0; i < 4; ++i) {
    File("/sys/class/tty/ttyS" + std::to_string(i) + "/type", std::string(types[i]) + "\n");
    // All four nodes have a bound driver, so only the number in the type file can tell the two
    // real ports from the others.
    Folder("/sys/class/tty/ttyS" + std::to_string(i) + "/device/driver");
  }
  Folder("/sys/class/tty/tty0");
  Folder("/sys/class/tty/console");
  Folder("/sys/class/tty/ttyS4/device/driver");   // no UART type: not counted
  EXPECT_EQ(Korvel_Ports(1), 2);
  // A USB adapter has no type file and counts by its bound driver. ttyS4 above has the same shape
  // and does not count, so the rule depends on the kind of name.
  Folder("/sys/class/tty/ttyUSB0/device/driver");
  Folder("/sys/class/tty/ttyACM0/device");   // no driver bound
  EXPECT_EQ(Korvel_Ports(1), 3);
  EXPECT_EQ(Korvel_Ports(2), 0);
  EXPECT_EQ(Korvel_Ports(3), 3) << "every other kind counts serial ports";
  fs::remove(root + "/proc/sys/kernel/osrelease");
  EXPECT_EQ(Korvel_Ports(1), 3) << "counted, never opened, whatever the version";
}

TEST_F(LinuxInventory, ParallelPortsFromEveryListOnce) {
  File("/proc/sys/kernel/osrelease", "6.1.0\n");
  // parport0 is in two lists and must count once; parport1 is in a third list only. "default" and
  // "parportX" have no port number and are left out, which makes two.
  Folder("/sys/class/ppdev/parport0");
  File("/dev/parport0", "");
  Folder("/proc/sys/dev/parport/parport1");
  Folder("/proc/sys/dev/parport/default");
  File("/dev/parportX", "");
  EXPECT_EQ(Korvel_Ports(2), 2);
  EXPECT_EQ(Korvel_Ports(1), 0);
}

// --- pointing device -------------------------------------------------------------

const char kKeyboard[] =
    "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
    "N: Name=\"AT Translated Set 2 keyboard\"\n"
    "H: Handlers=sysrq kbd event0 leds \n"
    "B: EV=120013\n"
    "B: KEY=402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe\n\n";
const char kHandledMouse[] =
    "N: Name=\"ImPS/2 Generic Wheel Mouse\"\n"
    "H: Handlers=mouse0 event1 \n"
    "B: EV=7\nB: KEY=70000 0 0 0 0\nB: REL=103\n\n";
const char kBareMouse[] =   // no mouse handler: known by its axes and buttons
    "N: Name=\"Logitech USB Optical Mouse\"\n"
    "H: Handlers=event2 \n"
    "B: EV=17\nB: KEY=ff0000 0 0 0 0\nB: REL=903\n\n";
// It has no mouse handler and no REL line, and its EV value is the same as the joystick's below,
// so the two can be told apart only by their KEY and ABS lines.
const char kTouchpad[] =
    "N: Name=\"SynPS/2 Synaptics TouchPad\"\n"
    "H: Handlers=event3 \n"
    "B: EV=b\nB: KEY=e520 30000 0 0 0 0\nB: ABS=660800011000003\n\n";
const char kJoystick[] =   // absolute axes and buttons, but no finger
    "N: Name=\"Gamepad\"\n"
    "H: Handlers=event4 js0 \n"
    "B: EV=b\nB: KEY=ffff 0 0 0 0\nB: ABS=3\n\n";

TEST_F(LinuxInventory, PointingDevice) {
  // One name decides three answers: with a device the exports give 2, 1 and its name, without one
  // they give 1, 0 and an empty string. The last row ends without even a newline, so a block must
  // also be judged when the text runs out.
  struct Case {
    const char *what;
    std::string devices;
    const char *name;   // null: none
  } cases[] = {
      {"keyboard only", kKeyboard, nullptr},
      {"a joystick is no pointer", std::string(kKeyboard) + kJoystick, nullptr},
      {"mouse of the mouse handler", std::string(kKeyboard) + kHandledMouse, "ImPS/2 Generic Wheel Mouse"},
      {"mouse by its capabilities", std::string(kKeyboard) + kBareMouse, "Logitech USB Optical Mouse"},
      {"touchpad", std::string(kKeyboard) + kTouchpad, "SynPS/2 Synaptics TouchPad"},
      {"the first of two", std::string(kTouchpad) + kHandledMouse, "SynPS/2 Synaptics TouchPad"},
      {"last block without a blank line", std::string(kKeyboard) + "N: Name=\"M\"\nH: Handlers=mouse2", "M"},
  };
  for (const Case &c : cases) {
    File("/proc/bus/input/devices", c.devices);
    char out[95];
    // Filled with x, the field cannot pass for an empty string unless the export really writes the
    // terminator.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Korvel_MouseType(), c.name ? 2 : 1) << c.what;
    EXPECT_EQ(Korvel_MouseType32(out), c.name ? 1 : 0) << c.what;
    EXPECT_STREQ(out, c.name ? c.name : "") << c.what;
  }
  fs::remove(root + "/proc/bus/input/devices");
  EXPECT_EQ(Korvel_MouseType(), 1) << "no input list";
}

// --- display --------------------------------------------------------------------

// An EDID base block whose second descriptor names the monitor, when name is given.
std::string Edid(const char *name) {
  // The descriptors are 18 bytes each and start at byte 54, so the second is at 72. Byte 3 of a
  // descriptor holds its type and its 13 bytes of text start at byte 5. The checksum in the last
  // byte is not computed.
  std::string edid(128, '\0');
  const char header[] = {0, '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', 0};
  edid.replace(0, 8, header, 8);
  // With another type in the first descriptor, a reader that looks only there finds no name.
  edid[54 + 3] = '\xfd';   // range limits first
  if (name) {
    edid[72 + 3] = '\xfc';
    // A short name ends with a newline and is padded with spaces: "DELL U2415" takes 10 bytes,
    // then the newline and two spaces. A name of 13 characters fills the field and loses its
    // newline, so the reader must also stop at the field's end.
    std::string text = std::string(name) + "\n" + std::string(13, ' ');
    edid.replace(72 + 5, 13, text.substr(0, 13));
  }
  return edid;
}

TEST_F(LinuxInventory, MonitorOfTheFirstConnectedConnector) {
  // The release picks the question that is answered: from 6.1.0 the text names the monitor, while
  // the 3.10.0 of the next test gets the display adapter.
  File("/proc/sys/kernel/osrelease", "6.1.0\n");
  struct Case {
    const char *what;
    std::string edid;   // of card0-HDMI-A-1, connected; card0-DP-1 is not
    const char *text;
  } cases[] = {
      {"the EDID's monitor name", Edid("DELL U2415"), "DELL U2415"},
      {"a name of thirteen characters", Edid("ABCDEFGHIJKLM"), "ABCDEFGHIJKLM"},
      {"no name descriptor", Edid(nullptr), "HDMI-A-1"},
      {"an empty EDID", "", "HDMI-A-1"},
  };
  File("/sys/class/drm/card0-DP-1/status", "disconnected\n");
  // The unplugged connector carries a readable name and sorts before the HDMI one, so only its
  // status keeps "OTHER" out of the answer. Without a monitor name the answer is the connector's
  // own name, less the "card0-" in front.
  File("/sys/class/drm/card0-DP-1/edid", Edid("OTHER"));
  File("/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
  for (const Case &c : cases) {
    File("/sys/class/drm/card0-HDMI-A-1/edid", c.edid);
    char out[95];
    EXPECT_EQ(Korvel_VideoType32(out), 1) << c.what;
    EXPECT_STREQ(out, c.text) << c.what;
  }
  File("/sys/class/drm/card0-HDMI-A-1/status", "disconnected\n");
  char out[95] = "x";
  EXPECT_EQ(Korvel_VideoType32(out), 0) << "nothing connected";
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Korvel_VideoType(), 1);
}

TEST_F(LinuxInventory, DisplayAdapterBeforeVersionFour) {
  File("/proc/sys/kernel/osrelease", "3.10.0\n");
  char out[95];
  EXPECT_EQ(Korvel_VideoType32(out), 0) << "no DRM card";
  File("/sys/class/drm/card0/device/vendor", "0x8086\n");
  File("/sys/class/drm/card0/device/device", "0x0412\n");
  // This is a plain file beside the card folders and must not be taken for a card.
  File("/sys/class/drm/version", "drm 1.1.0 20060810\n");
  EXPECT_EQ(Korvel_VideoType32(out), 1);
  EXPECT_STREQ(out, "8086:0412");
  // The fixture never creates the target, so the driver's name has to come from the last part of
  // the link's own text. Without the link, the answer above is just the two ids with their "0x"
  // removed.
  Link("/sys/class/drm/card0/device/driver", "../../../bus/pci/drivers/i915");
  EXPECT_EQ(Korvel_VideoType32(out), 1);
  EXPECT_STREQ(out, "i915 (8086:0412)");
}

// --- descriptions: the host's field at its limits -----------------------------

TEST_F(LinuxInventory, DescriptionsFitTheHostsField) {
  struct Case {
    // The field holds 95 bytes, terminator included: 94 characters fit whole, while 95 and 200 are
    // both cut to the first 94.
    size_t characters;
    const char *what;
  } cases[] = {{94, "95 bytes with the terminator"}, {95, "96 bytes"}, {200, "200 bytes"}};
  for (const Case &c : cases) {
    std::string name(c.characters, 'n');
    File("/proc/bus/input/devices", "N: Name=\"" + name + "\"\nH: Handlers=mouse0 event1\n\n");
    // The buffer is 25 bytes longer than the field, and those bytes must still be x afterwards.
    char out[120];
    std::memset(out, 'x', sizeof out);
    out[0] = '\0';
    EXPECT_EQ(SystemMachine().PointerName(out), 1) << c.what;
    EXPECT_EQ(std::string(out), name.substr(0, 94)) << c.what;
    EXPECT_EQ(std::string(out + 95, 25), std::string(25, 'x')) << "nothing past 95 bytes: " << c.what;
  }
}

// --- drives ---------------------------------------------------------------------

// The root, a second disk, a bind mount of the root's disk, a network share,
// a CD-ROM, a USB stick, a ramfs, the pseudo file systems and a snap
// package, and a floppy drive fd0 with a 1.44 MB disk.
class LinuxDrives : public LinuxInventory {
 protected:
  // The base class has to run first, because File needs root and the folder it names.
  void SetUp() override {
    LinuxInventory::SetUp();
    // A mount table writes a space as \040, so the second disk is found only if that is decoded to
    // the folder "/mnt/second disk" made below. /dev/sda2 is listed twice, and its second line
    // must not yield another drive.
    File("/proc/mounts",
         "sysfs /sys sysfs rw,nosuid 0 0\n"
         "proc /proc proc rw 0 0\n"
         "/dev/sda2 / ext4 rw,relatime 0 0\n"
         "tmpfs /tmp tmpfs rw 0 0\n"
         "/dev/sdb1 /mnt/second\\040disk ext4 rw 0 0\n"
         "/dev/sda2 /etc/hosts ext4 rw 0 0\n"
         "server:/export /net nfs4 rw 0 0\n"
         "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
         "/dev/loop0 /snap/core squashfs ro 0 0\n"
         "/dev/sdc1 /media/stick vfat rw 0 0\n"
         "none /ram ramfs rw 0 0\n");
    // "nodev" marks file systems without a block device. It cannot settle the matter alone: nfs4
    // and ramfs carry it and still get a letter, as sysfs, proc and tmpfs do not.
    File("/proc/filesystems",
         "nodev\tsysfs\nnodev\tproc\nnodev\ttmpfs\nnodev\tnfs4\nnodev\tramfs\n"
         "\text4\n\tiso9660\n\tsquashfs\n\tvfat\n");
    File("/sys/block/fd0/size", "2880\n");
    File("/sys/block/fd0/removable", "1\n");
    File("/sys/block/sda/removable", "0\n");
    File("/sys/block/sda/sda2/size", "1000000\n");
    File("/sys/block/sdb/removable", "0\n");
    Folder("/sys/block/sdb/sdb1");
    File("/sys/block/sr0/removable", "1\n");
    File("/sys/block/sdc/removable", "1\n");
    // This count matches no floppy format, which is why the stick is removable but of kind 0.
    File("/sys/block/sdc/sdc1/size", "15000000\n");
    Folder("/sys/block/loop0");
    // The mount points must exist, because capacities are taken with statvfs on these folders.
    for (const char *point : {"/mnt/second disk", "/net", "/media/cdrom", "/media/stick", "/ram"}) Folder(point);
  }
};

TEST_F(LinuxDrives, WalkGivesEveryDriveOnce) {
  std::vector<int32_t> walk;
  // -1 both starts the walk and ends it. The limit of 30 keeps a walk that goes in circles from
  // hanging the test; it would then fail on the comparison.
  for (int32_t d = Korvel_GetNextDrive(-1); d != -1 && walk.size() < 30; d = Korvel_GetNextDrive(d)) walk.push_back(d);
  // A: the floppy, C: the root, D: the second disk, E: the share, F: the
  // CD-ROM, G: the stick, H: the ramfs; no B:, nothing for the rest.
  EXPECT_EQ(walk, (std::vector<int32_t>{0, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LinuxDrives, KindAndSizeOfEachDrive) {
  // Drives are numbered from 0 for A:. A size is in units of 1024 bytes for a floppy and in
  // millions of bytes for a fixed or RAM disk; for the others it is 0.
  struct Case {
    int32_t drive, kind, size;
  } cases[] = {
      {0, 32, 1440},              // a 1.44 MB floppy
      {1, 2, 0},                  // no second floppy
      {2, 128, Megabytes("/")},   // the root, fixed
      {3, 128, Megabytes("/mnt/second disk")},
      {4, 256, 0},                   // network
      {5, 5, 0},                     // CD-ROM
      {6, 0, 0},                     // removable, not a floppy
      {7, 512, Megabytes("/ram")},   // RAM disk
      {8, 2, 0},                     // no drive
      {25, 2, 0},
  };
  for (const Case &c : cases) {
    int32_t kind = -7, size = -7;
    EXPECT_EQ(Korvel_DriveData(c.drive, &kind, &size), 0) << c.drive;
    EXPECT_EQ(kind, c.kind) << "drive " << c.drive;
    EXPECT_EQ(size, c.size) << "drive " << c.drive;
  }
}

TEST_F(LinuxDrives, FloppyFormatFromTheSectorCount) {
  // With the root as C:, the only other mount becomes D:, drive 3. It is a whole disk without
  // partitions, so its size file lies directly in the disk's own folder.
  File("/proc/mounts", "/dev/sda2 / ext4 rw 0 0\n/dev/sdd /media/floppy vfat rw 0 0\n");
  File("/sys/block/sdd/removable", "1\n");
  Folder("/media/floppy");
  struct Case {
    // Sectors have 512 bytes, so the size is half the count: 720 sectors give 360 and 2400 give
    // 1200. The count must match exactly; 2881, one more than a 1.44 MB disk, is no known format
    // and gets kind 0 and size 0.
    const char *sectors;
    int32_t kind, size;
  } cases[] = {
      {"720", 4, 360},    {"2400", 8, 1200}, {"1440", 16, 720}, {"2880", 32, 1440},
      {"5760", 64, 2880}, {"2881", 0, 0},    {"0", 0, 0},
  };
  for (const Case &c : cases) {
    File("/sys/block/sdd/size", std::string(c.sectors) + "\n");
    int32_t kind = -7, size = -7;
    EXPECT_EQ(Korvel_DriveData(3, &kind, &size), 0);
    EXPECT_EQ(kind, c.kind) << c.sectors << " sectors";
    EXPECT_EQ(size, c.size) << c.sectors << " sectors";
  }
}

// The fixture's own nodes of the floppy, the disks and the ports, in the
// dev folder of its root, are FIFOs: opening one would hang, so every answer
// shows that none is opened.
TEST_F(LinuxDrives, DeviceAnswersComeFromSysfsAlone) {
  Folder("/dev");
  for (const char *node : {"fd0", "sda", "sda2", "ttyS0", "lp0"})
    ASSERT_EQ(mkfifo((root + "/dev/" + node).c_str(), 0600), 0) << node;
  // No driver folder this time: for a ttyS port a type other than 0 is enough.
  File("/sys/class/tty/ttyS0/type", "4\n");
  EXPECT_EQ(Korvel_Ports(1), 1);
  EXPECT_EQ(Korvel_Ports(2), 0) << "lp0 is no parport";

  struct Case {
    int32_t drive, kind, size;
    const char *what;
  } cases[] = {
      {0, 32, 1440, "the floppy's format from its sector count, mounted or not"},
      {2, 128, Megabytes("/"), "the root's capacity from statvfs"},
      {4, 256, 0, "a share has no disk device and no size"},
      {8, 2, 0, "no drive"},
  };
  for (const Case &c : cases) {
    int32_t kind = -7, size = -7;
    EXPECT_EQ(Korvel_DriveData(c.drive, &kind, &size), 0) << c.what;
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
  }
  EXPECT_EQ(Korvel_GetNextDrive(-1), 0);
}

TEST_F(LinuxInventory, ContainerRootOnOverlay) {
  // The root has no device here and its file system is marked "nodev", yet it must still be C: and
  // count as fixed. /dev/vda shows up only as a bind mount on a file. In the drives fixture such a
  // line adds nothing because the root already stands for that disk; here no other line does, so
  // it becomes D:.
  File("/proc/mounts",
       "overlay / overlay rw 0 0\nproc /proc proc rw 0 0\n"
       "/dev/vda /etc/hosts ext4 rw 0 0\n");
  File("/proc/filesystems", "nodev\toverlay\nnodev\tproc\n\text4\n");
  File("/sys/block/vda/removable", "0\n");
  // Without a floppy the walk begins at C:, drive 2.
  EXPECT_EQ(Korvel_GetNextDrive(-1), 2);
  int32_t kind = 0, size = 0;
  EXPECT_EQ(Korvel_DriveData(2, &kind, &size), 0);
  EXPECT_EQ(kind, 128);
  EXPECT_EQ(size, Megabytes("/"));
  EXPECT_EQ(Korvel_GetNextDrive(2), 3) << "the host's disk, seen through a bind mount";
}

}   // namespace
