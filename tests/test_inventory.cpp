// The inventory exports over the machine as the Win32 system queries show it
// (Win32Machine), against a fake system: a registry that counts the keys
// left open, port and disk devices that count their handles, drives whose
// type can change between two questions, and a printer entry.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "korvel.h"
#include "platform/machine.h"
#include "platform/printer.h"
#include "platform/system.h"

namespace {

// AddAdapter builds its keys under this path and the tests compare recorded opens with it, so it
// has to match, character for character, the path the inventory code opens.
const char kAdapters[] = "HARDWARE\\DESCRIPTION\\System\\MultifunctionAdapter";

// One attempted open, of a registry key or of a device. FakeOpen and FakeCreateFile add it before
// they look the name up, so refused attempts are in the lists too.
struct Opened {
  std::string path;
  uint32_t access;
};

// Everything the fake system answers from and everything it records. The defaults describe a
// working machine: a 586 with 16 MB, version 4.0 on platform 2, a mouse, and no keys, devices or
// drives. A test changes only what it is about.
struct FakeMachine {
  uint32_t processor = 586;
  uint64_t totalPhys = 16 << 20;
  int memoryQueries = 0;
  OsVersion version{4, 0, 2};
  bool versionRefused = false;
  int mousePresent = 1;

  std::map<std::string, std::map<std::string, std::string>> keys;   // path: values
  std::map<RegKey, std::string> openKeys;
  // Registry keys count up from 0x100 and device handles from 0x10, and a value is not handed out
  // twice within a test. A handle used after its close is therefore missing from the open map, and
  // the at() lookup throws.
  RegKey nextKey = 0x100;
  std::vector<Opened> keyOpens;
  uint32_t lastQuerySize = 0;

  std::set<std::string> devices;                        // names that open
  std::map<std::string, std::vector<uint32_t>> media;   // device: media types it reports
  std::map<DeviceHandle, std::string> openDevices;
  DeviceHandle nextDevice = 0x10;
  std::vector<Opened> deviceOpens;
  uint32_t lastShare = 99;

  // A letter missing here answers 1, which differs from a letter listed with type 0. The list must
  // not be empty, since FakeDriveType indexes its last element.
  std::map<char, std::vector<uint32_t>> driveTypes;   // answers in turn, the last repeated
  std::map<char, int> driveTypeQueries;
  std::map<char, std::array<uint32_t, 4>> freeSpace;   // sectors/cluster, bytes/sector, free, total

  const char *deviceEntry = nullptr;   // none: the profile has no "device" entry
};

// Global because the seams are filled with plain functions and lambdas without captures, which
// have no place to carry a pointer to the state.
FakeMachine m;

// Creates the key together with every key above it, as FakeOpen finds only paths that are in the
// map. For "A\\B\\C" the loop adds "A" and "A\\B", and the last line adds the full path. Adding a
// path again merges the values, and a value name that is already there keeps its first data.
void AddKey(const std::string &path, const std::map<std::string, std::string> &values = {}) {
  for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) m.keys[path.substr(0, at)];
  m.keys[path].insert(values.begin(), values.end());
}

// The suffix starts with its own backslash. Adapter "1" with "\\SerialController\\0" also creates
// the keys "1" and "1\\SerialController", so the walk over the adapters can find them.
void AddAdapter(const std::string &adapter, const std::string &suffix,
                const std::map<std::string, std::string> &values = {}) {
  AddKey(std::string(kAdapters) + "\\" + adapter + suffix, values);
}

// Registry data with its terminator counted in: "Mouse" becomes 6 bytes. Without it FakeQuery
// would hand out a text that has no end, even when the buffer has room to spare.
std::string Value(const std::string &text) { return std::string(text.c_str(), text.size() + 1); }

// Turns the parent handle back into its path and appends the subkey; under kLocalMachine the
// subkey is already the whole path. On failure *result is left untouched, so a caller that ignores
// the answer would go on with whatever it held before.
long FakeOpen(RegKey key, const char *subKey, uint32_t access, RegKey *result) {
  std::string path = key == kLocalMachine ? subKey : m.openKeys.at(key) + "\\" + subKey;
  m.keyOpens.push_back({path, access});
  if (!m.keys.count(path)) return 2;   // ERROR_FILE_NOT_FOUND
  *result = m.nextKey++;
  m.openKeys[*result] = path;
  return kRegSuccess;
}

// Lists direct children only: what follows the prefix may not contain another backslash. The order
// is that of the map, by character and not by number, and the tests rely on it to know which
// adapter comes first.
long FakeEnum(RegKey key, uint32_t index, char *name, uint32_t size) {
  std::string prefix = m.openKeys.at(key) + "\\";
  std::vector<std::string> children;
  for (const auto &[path, values] : m.keys)
    if (path.starts_with(prefix) && path.find('\\', prefix.size()) == std::string::npos)
      children.push_back(path.substr(prefix.size()));
  if (index >= children.size()) return 259;            // ERROR_NO_MORE_ITEMS
  // The terminator needs room as well, so a buffer of 50 takes names of up to 49 characters.
  if (children[index].size() + 1 > size) return 234;   // ERROR_MORE_DATA
  std::strcpy(name, children[index].c_str());
  return kRegSuccess;
}

// A value too long for the buffer fills it whole without a terminator, the
// worst a platform may leave behind.
long FakeQuery(RegKey key, const char *value, uint8_t *data, uint32_t *size) {
  // Kept before the size is overwritten below, so that a test can see how large a buffer the
  // caller offered.
  m.lastQuerySize = *size;
  const auto &values = m.keys.at(m.openKeys.at(key));
  auto found = values.find(value);
  if (found == values.end()) return 2;
  const std::string &bytes = found->second;
  // The size given back is the full length of the value, even when less was copied. A 96-byte
  // value in a 95-byte buffer leaves 95 bytes without a terminator, a size of 96 and the answer
  // 234.
  uint32_t fits = std::min<uint32_t>(*size, bytes.size());
  std::memcpy(data, bytes.data(), fits);
  *size = bytes.size();
  return fits < bytes.size() ? 234 : kRegSuccess;
}

// A second close of the same key finds nothing to erase and answers 6. TearDown looks at what is
// still in the map.
long FakeClose(RegKey key) { return m.openKeys.erase(key) ? kRegSuccess : 6; }

// The attempt is recorded before the name is looked up. The port test depends on this, because the
// failed open that ends a count has to show up in deviceOpens.
DeviceHandle FakeCreateFile(const char *name, uint32_t access, uint32_t share) {
  m.deviceOpens.push_back({name, access});
  m.lastShare = share;
  if (!m.devices.count(name)) return kNoDevice;
  m.openDevices[m.nextDevice] = name;
  return m.nextDevice++;
}

// Each record is 24 bytes with the media type at offset 8. A device with an empty list succeeds
// with 0 bytes returned, while a device without a list fails, so callers meet both cases.
int FakeIoControl(DeviceHandle h, uint32_t code, void *out, uint32_t size, uint32_t *returned) {
  auto list = m.media.find(m.openDevices.at(h));
  if (code != 0x70C00 || list == m.media.end()) return 0;
  // All or nothing: when the records do not all fit, none is written and *returned stays as it
  // was.
  if (list->second.size() * 24 > size) return 0;   // ERROR_INSUFFICIENT_BUFFER
  auto *bytes = static_cast<uint8_t *>(out);
  for (size_t i = 0; i < list->second.size(); ++i) {
    // The filler makes a read from the wrong offset give 0x5A5A5A5A, where zeros could pass for a
    // media type.
    std::memset(bytes + i * 24, 0x5A, 24);
    std::memcpy(bytes + i * 24 + 8, &list->second[i], 4);
  }
  *returned = static_cast<uint32_t>(list->second.size() * 24);
  return 1;
}

int FakeCloseHandle(DeviceHandle h) { return m.openDevices.erase(h) ? 1 : 0; }

// Each question moves one answer along and the last answer then repeats: {4, 5} gives 4, 5, 5 and
// so on. Questions about letters without a drive are counted too, so a test can tell exactly which
// letters were asked about.
uint32_t FakeDriveType(const char *root) {
  char letter = root[0];
  EXPECT_STREQ(root + 1, ":\\");
  int asked = m.driveTypeQueries[letter]++;
  auto answers = m.driveTypes.find(letter);
  if (answers == m.driveTypes.end()) return 1;   // DRIVE_NO_ROOT_DIR
  return answers->second[std::min<size_t>(asked, answers->second.size() - 1)];
}

// On failure the four outputs are left unwritten, so a size computed without looking at the answer
// would come from the caller's own leftovers.
int FakeFreeSpace(const char *root, uint32_t *spc, uint32_t *bps, uint32_t *free, uint32_t *total) {
  auto space = m.freeSpace.find(root[0]);
  if (space == m.freeSpace.end()) return 0;
  *spc = space->second[0];
  *bps = space->second[1];
  *free = space->second[2];
  *total = space->second[3];
  return 1;
}

// An entry that is present but empty is returned as it is; only a missing entry gives the
// fallback. At most size - 1 characters are copied and the text is always terminated, so the size
// must be at least 1.
uint32_t FakeDeviceEntry(const char *fallback, char *out, uint32_t size) {
  const char *text = m.deviceEntry ? m.deviceEntry : fallback;
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
  return static_cast<uint32_t>(std::strlen(out));
}

// The entries are matched by position, so their order must follow the members of SystemSeam. The
// version word has the major number in its low byte, the minor in the next byte, and the top bit
// set on platforms other than 2: 3.51 on platform 2 is 0x3303.
const SystemSeam fakeSystem = {
    [] { return m.processor; },
    [] { return ++m.memoryQueries, m.totalPhys; },
    [](OsVersion *out) {
      // A refusal leaves *out unwritten, so the caller may not use the structure afterwards.
      if (m.versionRefused) return 0;
      *out = m.version;
      return 1;
    },
    [] { return m.version.major | m.version.minor << 8 | (m.version.platformId == 2 ? 0 : 0x80000000u); },
    [](int index) { return index == 19 ? m.mousePresent : 0; },
    FakeOpen,
    FakeEnum,
    FakeQuery,
    FakeClose,
    FakeCreateFile,
    FakeIoControl,
    FakeCloseHandle,
    FakeDriveType,
    FakeFreeSpace,
};

// The seam is value-initialised before DeviceEntry is set by name, so a member that is not set
// here does not hold a random value. A function is used because the constant below needs its value
// in one expression.
PrinterSeam FakePrinter() {
  PrinterSeam seam{};
  seam.DeviceEntry = FakeDeviceEntry;
  return seam;
}
const PrinterSeam fakePrinter = FakePrinter();

// Runs each test on a fresh fake machine and checks afterwards that every registry key and device
// handle was closed. A test that takes an error path therefore tests its cleanup as well, without
// saying so.
class InventoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The recorded calls and the state both live in the global, so without this a test would see
    // the opens and counts of the one before it.
    m = FakeMachine{};
    UseMachine(&Win32Machine());
    UseSystem(&fakeSystem);
    UsePrinter(&fakePrinter);
  }
  void TearDown() override {
    EXPECT_TRUE(m.openKeys.empty()) << "registry keys left open";
    EXPECT_TRUE(m.openDevices.empty()) << "device handles left open";
    UseMachine(nullptr);
    UseSystem(nullptr);
    UsePrinter(nullptr);
  }
  // The version decides which source is read: below 4 the display text comes from the adapter
  // list, from 4 on from the monitor key. Platform 1 makes the port count open devices instead of
  // reading the registry.
  void Platform(uint32_t major, uint32_t minor, uint32_t platformId) { m.version = {major, minor, platformId}; }
};

// Processor, memory and version.

TEST_F(InventoryTest, ProcessorClasses) {
  // The last two rows show that a type outside the table, even 0, is answered like a 586.
  const struct {
    uint32_t type;
    int32_t code;
  } cases[] = {{386, 33}, {486, 65}, {586, 129}, {2200, 129}, {0, 129}};
  for (const auto &c : cases) {
    m.processor = c.type;
    EXPECT_EQ(Korvel_CPUtype(), c.code) << c.type;
  }
  for (int32_t ignored : {0, 1, -1, 12345}) EXPECT_EQ(Korvel_Hardware(ignored), 1);
}

TEST_F(InventoryTest, MemoryByKind) {
  // Kind 1 counts in thousands of bytes, not in units of 1024: 16 MB is 16,777,216 bytes, which
  // gives 16777. Kinds 2 and 4 are known but answer 0, and any other kind here answers -1.
  const struct { int32_t kind, answer; } cases[] = {{1, 16777}, {2, 0}, {4, 0}, {0, -1}, {3, -1}, {5, -1}, {-1, -1}};
  for (const auto &c : cases) {
    m.memoryQueries = 0;
    EXPECT_EQ(Korvel_MemoryData(c.kind), c.answer) << c.kind;
    // The comparison is with 1 or 0, so kind 1 must also ask exactly once.
    EXPECT_EQ(m.memoryQueries, c.kind == 1) << "only kind 1 asks the system: " << c.kind;
  }
  // Counted in 64 bits before the division, and never past the answer's
  // largest value.
  const struct {
    // 2147483647999 divided by 1000 is just INT32_MAX, the last size that needs no cap. One byte
    // more gives 2147483648, which would turn negative in 32 bits and has to be held at the
    // maximum.
    uint64_t bytes;
    int32_t answer;
  } sizes[] = {{8ull << 30, 8589934},
               {0xFFFFFFFFull, 4294967},
               {2147483647999ull, INT32_MAX},
               {2147483648000ull, INT32_MAX},
               {5ull << 40, INT32_MAX}};
  for (const auto &c : sizes) {
    m.totalPhys = c.bytes;
    EXPECT_EQ(Korvel_MemoryData(1), c.answer) << c.bytes;
  }
}

TEST_F(InventoryTest, VersionText) {
  // The minor number is padded to two digits but not cut: 5 gives "05" and 100 stays "100". The
  // last row is the longest text possible, as both numbers print as signed: 11 + 1 + 11 characters
  // and the terminator make 24 bytes.
  const struct {
    uint32_t major, minor;
    const char *text;
  } cases[] = {{4, 0, "4.00"}, {3, 51, "3.51"},   {3, 10, "3.10"},
               {4, 5, "4.05"}, {4, 100, "4.100"}, {0x80000000, 0x80000000, "-2147483648.-2147483648"}};
  for (const auto &c : cases) {
    Platform(c.major, c.minor, 2);
    for (int32_t kind : {0, 2}) {
      char out[32];
      std::memset(out, 'x', sizeof out);
      EXPECT_EQ(Korvel_OSversion(kind, out), 0);
      EXPECT_STREQ(out, c.text);
      EXPECT_EQ(std::string(out + 24, 8), std::string(8, 'x')) << "at most 24 bytes";
    }
  }
  // Kind 1 still answers 0 but leaves the buffer alone, so a caller cannot learn from the answer
  // whether a text was written.
  char out[8] = "before";
  EXPECT_EQ(Korvel_OSversion(1, out), 0);
  EXPECT_STREQ(out, "before");
}

TEST_F(InventoryTest, Win95FamilyByPlatformId) {
  // In the last row the platform id is 1 but the query is refused: without an answer the machine
  // does not count as Windows 95.
  const struct {
    uint32_t platformId;
    bool refused, win95;
  } cases[] = {{1, false, true}, {0, false, false}, {2, false, false}, {1, true, false}};
  for (const auto &c : cases) {
    m.version.platformId = c.platformId;
    m.versionRefused = c.refused;
    EXPECT_EQ(IsWin95Platform(), c.win95) << c.platformId << (c.refused ? " refused" : "");
  }
}

// Display and pointing device.

TEST_F(InventoryTest, DisplayTable) {
  // The rows lie on both sides of each range's edges: 16 to 18 give 8 while 15 and 19 give the
  // general answer 1. Negative types get 1 too, so -240 is not taken for 240.
  const int32_t cases[][2] = {{0, 4},    {1, 1},  {15, 1},    {16, 8},  {17, 8},  {18, 8},  {19, 1},  {32, 16},
                              {33, 16},  {34, 1}, {48, 32},   {49, 32}, {50, 1},  {64, 64}, {66, 64}, {67, 1},
                              {80, 128}, {81, 1}, {224, 256}, {240, 2}, {241, 1}, {-1, 1},  {-240, 1}};
  for (const auto &c : cases) EXPECT_EQ(DisplayCode(c[0]), c[1]) << c[0];
  EXPECT_EQ(Korvel_VideoType(), 1);
}

TEST_F(InventoryTest, PointerTable) {
  // Only 1 to 5 have a code of their own. Everything else gives 2, which is also what
  // Korvel_MouseType answers for a mouse that is present.
  const int32_t cases[][2] = {{1, 8}, {2, 4}, {3, 16}, {4, 32}, {5, 64}, {0, 2}, {6, 2}, {-1, 2}};
  for (const auto &c : cases) EXPECT_EQ(PointerCode(c[0]), c[1]) << c[0];
  EXPECT_EQ(Korvel_MouseType(), 2);
  m.mousePresent = 0;
  EXPECT_EQ(Korvel_MouseType(), 1);
}

TEST_F(InventoryTest, TheFirstAdapterWithTheDisplayPathDecides) {
  Platform(3, 51, 2);
  // Adapter 0 has a pointer but no display path, so the display walk must pass over it and go on.
  // Adapter 2 would give "Third" if the walk did not stop at the first hit.
  AddAdapter("0", "\\PointerController\\0\\PointerPeripheral\\0");
  AddAdapter("1", "\\DisplayController\\0", {{"Identifier", Value("Second")}});
  AddAdapter("2", "\\DisplayController\\0", {{"Identifier", Value("Third")}});
  char out[95];
  EXPECT_EQ(Korvel_VideoType32(out), 1);
  EXPECT_STREQ(out, "Second");
  EXPECT_EQ(m.keyOpens.front().access, 9u) << "the adapter list";
  EXPECT_EQ(m.keyOpens.back().path, std::string(kAdapters) + "\\1\\DisplayController\\0");
  EXPECT_EQ(m.keyOpens.back().access, 1u);
  EXPECT_EQ(m.lastQuerySize, 95u);

  // The pointer path of the first adapter has no Identifier: the answer is
  // still 1, and the second adapter is not looked at.
  AddAdapter("1", "\\PointerController\\0\\PointerPeripheral\\0", {{"Identifier", Value("Mouse")}});
  // The old text shows that the buffer is cleared even though the call answers 1: the path was
  // found, only its value is missing.
  std::strcpy(out, "old");
  EXPECT_EQ(Korvel_MouseType32(out), 1);
  EXPECT_STREQ(out, "");
}

TEST_F(InventoryTest, AdapterNamesOf49CharactersFitAnd50EndTheWalk) {
  Platform(3, 10, 0);
  std::string fortyNine(49, '0'), fifty(50, '0');
  AddAdapter(fortyNine, "\\PointerController\\0\\PointerPeripheral\\0", {{"Identifier", Value("Long")}});
  char out[95];
  EXPECT_EQ(Korvel_MouseType32(out), 1);
  EXPECT_STREQ(out, "Long");

  m.keys.clear();
  // Fifty zeros sort before "1", so this name is listed first. It needs 51 bytes, FakeEnum refuses
  // it, and the walk ends there without reaching adapter "1", although that one has a valid text.
  AddAdapter(fifty, "\\DisplayController\\0", {{"Identifier", Value("Hidden")}});
  AddAdapter("1", "\\DisplayController\\0", {{"Identifier", Value("After")}});
  std::strcpy(out, "old");
  EXPECT_EQ(Korvel_VideoType32(out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(InventoryTest, WithoutTheAdapterListBothTextsAreEmpty) {
  Platform(3, 51, 2);
  char out[95] = "old";
  EXPECT_EQ(Korvel_VideoType32(out), 0);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "old");
  EXPECT_EQ(Korvel_MouseType32(out), 0);
  EXPECT_STREQ(out, "");
  // The list key now exists but has no adapters in it, so the open succeeds and the first
  // enumeration ends the walk.
  AddKey(kAdapters);
  EXPECT_EQ(Korvel_MouseType32(out), 0);
}

TEST_F(InventoryTest, FromVersion4TheMonitorKeyDescribesTheDisplay) {
  Platform(4, 0, 1);
  // This adapter would be a valid answer below version 4. Here it must be ignored, and there is no
  // falling back to it when the monitor key is missing.
  AddAdapter("0", "\\DisplayController\\0", {{"Identifier", Value("Adapter")}});
  char out[95] = "old";
  EXPECT_EQ(Korvel_VideoType32(out), 0);
  EXPECT_STREQ(out, "");

  AddKey("Enum\\Monitor\\Default_Monitor\\0001", {{"DeviceDesc", Value("Plug and Play Monitor")}});
  EXPECT_EQ(Korvel_VideoType32(out), 1);
  EXPECT_STREQ(out, "Plug and Play Monitor");
  EXPECT_EQ(m.keyOpens.back().access, 9u);
}

TEST_F(InventoryTest, DescriptionsStopAt95Bytes) {
  Platform(3, 51, 2);
  // At 94 characters the value just fits. At 95 FakeQuery fills all 95 bytes without a terminator
  // and reports 234, so the caller has to end the text itself in the last byte, which leaves 94
  // characters. A cut text still counts as found.
  const struct {
    size_t characters;
    const char *what;
  } cases[] = {{94, "95 bytes with the terminator"}, {95, "96 bytes"}, {200, "200 bytes"}};
  for (const auto &c : cases) {
    m.keys.clear();
    std::string text(c.characters, 'i');
    AddAdapter("0", "\\DisplayController\\0", {{"Identifier", Value(text)}});
    char out[120];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Korvel_VideoType32(out), 1) << c.what;
    EXPECT_EQ(std::string(out), text.substr(0, 94)) << c.what;
    EXPECT_EQ(std::string(out + 95, 25), std::string(25, 'x')) << "nothing past 95 bytes: " << c.what;
  }
}

// Ports and printer.

TEST_F(InventoryTest, Win95CountsThePortsThatOpen) {
  Platform(4, 10, 1);
  // Ports are tried in order from 1 and the first that does not open ends the count: COM1 with
  // COM3 gives 1, and COM2 to COM4 without COM1 give 0. Kind 2 counts the LPT ports; kinds 0 and 3
  // are counted as COM ports, like 1.
  const struct {
    std::set<std::string> present;
    int32_t kind, count;
  } cases[] = {
      {{"COM1", "COM2", "COM3", "COM4"}, 1, 4},
      {{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}, 1, 9},
      {{"COM2", "COM3", "COM4"}, 1, 0},
      {{"COM1", "COM3"}, 1, 1},
      {{"COM1", "COM2", "LPT1"}, 0, 2},
      {{"COM1", "COM2", "LPT1"}, 3, 2},
      {{"COM1", "LPT1", "LPT2"}, 2, 2},
      {{}, 2, 0},
  };
  for (const auto &c : cases) {
    m.devices = c.present;
    m.deviceOpens.clear();
    EXPECT_EQ(Korvel_Ports(c.kind), c.count) << "kind " << c.kind << " with " << c.present.size();
    ASSERT_FALSE(m.deviceOpens.empty());
    EXPECT_EQ(m.deviceOpens.front().access, 0xC0000000u);
    EXPECT_EQ(m.lastShare, 0u) << "exclusive use";
    // One failed open ends the count, hence count + 1 attempts. With nine ports present there is
    // no tenth attempt.
    EXPECT_EQ(m.deviceOpens.size(), static_cast<size_t>(std::min(c.count + 1, 9)));
  }
}

TEST_F(InventoryTest, ElsewhereTheFirstAdapterWithControllersIsCounted) {
  Platform(4, 0, 2);
  EXPECT_EQ(Korvel_Ports(1), 0) << "no adapter list";
  // Adapter 0 has two serial controllers and adapter 1 has three. The answer 2 shows that the
  // count stays with the first adapter and is neither summed nor the largest. For parallel
  // controllers adapter 0 has none, so adapter 1 is counted.
  AddAdapter("0", "\\SerialController\\0");
  AddAdapter("0", "\\SerialController\\1");
  AddAdapter("1", "\\SerialController\\0");
  AddAdapter("1", "\\SerialController\\1");
  AddAdapter("1", "\\SerialController\\2");
  AddAdapter("1", "\\ParallelController\\0");
  EXPECT_EQ(Korvel_Ports(1), 2);
  EXPECT_EQ(m.keyOpens.back().access, 9u);
  EXPECT_EQ(Korvel_Ports(2), 1);
  EXPECT_TRUE(m.deviceOpens.empty()) << "no device is opened outside the Windows 95 family";
  // The long name sorts after "0", so the one valid controller is counted before the refused name
  // stops the walk.
  AddAdapter("1", "\\ParallelController\\" + std::string(50, '1'));
  EXPECT_EQ(Korvel_Ports(2), 1) << "a name too long for the buffer ends the count";
}

TEST_F(InventoryTest, DefaultPrinterFillsAFixedField) {
  // On success exactly len bytes are written: the name is cut without a terminator when it does
  // not fit, and filled up with zeros when it is shorter. Commas at the front belong to the name,
  // which ends at the first comma after other text. Without a name only the first byte is zeroed,
  // and with a length of 0 or less nothing is written.
  const struct {
    const char *entry;   // null: no entry
    int32_t len, answer;
    std::string field;   // the first len bytes of out
  } cases[] = {
      {"LaserJt,HPPCL,LPT1:", 4, 0, "Lase"},
      {"LaserJt,HPPCL,LPT1:", 7, 0, "LaserJt"},
      {"LaserJt,HPPCL,LPT1:", 20, 0, std::string("LaserJt") + std::string(13, '\0')},
      {"LaserJt", 8, 0, std::string("LaserJt\0", 8)},
      {",,Lead,drv,LPT1:", 8, 0, std::string(",,Lead\0\0", 8)},
      {nullptr, 8, -1, std::string("\0xxxxxxx", 8)},
      {"", 8, -1, std::string("\0xxxxxxx", 8)},
      {",,,,", 8, -1, std::string("\0xxxxxxx", 8)},
      {"LaserJt,HPPCL,LPT1:", 0, -1, ""},
      {"LaserJt,HPPCL,LPT1:", -5, -1, ""},
  };
  for (const auto &c : cases) {
    m.deviceEntry = c.entry;
    char out[40];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Korvel_DefaultPrinter(out, c.len), c.answer) << (c.entry ? c.entry : "(none)") << " " << c.len;
    EXPECT_EQ(std::string(out, c.field.size()), c.field) << (c.entry ? c.entry : "(none)") << " " << c.len;
    size_t end = c.field.size();
    EXPECT_EQ(std::string(out + end, sizeof out - end), std::string(sizeof out - end, 'x')) << "past the field";
  }
  // The 81 bytes hold 80 characters and a terminator, so 40 of the 120 characters are lost
  // although out has room for 100. The remaining 20 bytes are zeros.
  std::string longName(120, 'n');
  m.deviceEntry = longName.c_str();
  char out[100];
  EXPECT_EQ(Korvel_DefaultPrinter(out, sizeof out), 0);
  EXPECT_EQ(std::string(out, sizeof out), std::string(80, 'n') + std::string(20, '\0'))
      << "the entry is read into 81 bytes";
  EXPECT_EQ(Korvel_PrinterStatus(), -1);
}

// Drives.

TEST_F(InventoryTest, WalkWithoutB) {
  m.driveTypes = {{'A', {2}}, {'C', {3}}, {'D', {5}}};
  std::vector<int32_t> walk;
  // The walk starts from -1, each answer is the argument of the next call, and -1 ends it.
  for (int32_t d = Korvel_GetNextDrive(-1); d != -1; d = Korvel_GetNextDrive(d)) walk.push_back(d);
  EXPECT_EQ(walk, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(Korvel_GetNextDrive(0), 2);

  int32_t kind = 7, size = 7;
  EXPECT_EQ(Korvel_DriveData(3, &kind, &size), 0);
  EXPECT_EQ(kind, 5);
  EXPECT_EQ(size, 0);
  // B has no drive here, and the fake answers 1 for it. The call still succeeds and reports kind
  // 2, so a missing drive is told by its kind and not by the return value.
  EXPECT_EQ(Korvel_DriveData(1, &kind, &size), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(size, 0);

  m.driveTypes['B'] = {2};
  EXPECT_EQ(Korvel_GetNextDrive(0), 1) << "a second floppy drive is walked";
}

TEST_F(InventoryTest, WalkEnds) {
  m.driveTypes = {{'A', {2}}, {'E', {0}}, {'F', {7}}, {'Z', {4}}};
  EXPECT_EQ(Korvel_GetNextDrive(25), -1);
  EXPECT_EQ(Korvel_GetNextDrive(-2), -1);
  EXPECT_EQ(Korvel_GetNextDrive(3), 25) << "types 0 and 7 are passed over";
  // The walks above have already asked about Z, so the counts must be cleared for the comparison
  // to show this one call alone.
  m.driveTypeQueries.clear();
  EXPECT_EQ(Korvel_GetNextDrive(24), 25);
  EXPECT_EQ(m.driveTypeQueries, (std::map<char, int>{{'Z', 1}})) << "24 looks at Z: only";
  m.driveTypes.erase('Z');
  EXPECT_EQ(Korvel_GetNextDrive(24), -1);
  EXPECT_EQ(Korvel_GetNextDrive(-1), 0);
}

TEST_F(InventoryTest, DriveDataOutOfRangeWritesNothing) {
  for (int32_t drive : {26, -1, 1000, -1000}) {
    // The 7s are marks: neither is an expected result, so any write would show.
    int32_t kind = 7, size = 7;
    EXPECT_EQ(Korvel_DriveData(drive, &kind, &size), -1) << drive;
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(size, 7);
  }
}

TEST_F(InventoryTest, KindsAndSizesByDriveType) {
  // E answers 4 first and 5 afterwards, and the expected kind 5 is that of the later answer; the
  // first alone would give 256, as for D. H is a fixed drive whose free space query fails, so it
  // keeps kind 128 with size 0. J is not listed and counts as missing.
  m.driveTypes = {{'B', {2}}, {'C', {3}}, {'D', {4}}, {'E', {4, 5}}, {'F', {5}},
                  {'G', {6}}, {'H', {3}}, {'I', {0}}, {'K', {9}}};
  // Sizes are in millions of bytes, cut down: 8 * 512 * 2,000,000 is 8,192,000,000 and gives 8192,
  // where 32-bit arithmetic would wrap and give 3897. The total clusters count, not the free ones,
  // of which C has just 1.
  m.freeSpace = {{'C', {8, 512, 1, 2000000}},    // 8.192 GB: more than 32 bits of bytes
                 {'G', {1, 512, 0, 4095}},       // 2,096,640 bytes
                 {'D', {8, 512, 1, 2000000}}};   // a network drive has no size
  const struct {
    int32_t drive, kind, size;
  } cases[] = {{2, 128, 8192}, {3, 256, 0}, {4, 5, 0}, {5, 5, 0}, {6, 512, 2},
               {7, 128, 0},    {8, 0, 0},   {9, 2, 0}, {10, 0, 0}};
  for (const auto &c : cases) {
    int32_t kind = 7, size = 7;
    EXPECT_EQ(Korvel_DriveData(c.drive, &kind, &size), 0) << c.drive;
    EXPECT_EQ(kind, c.kind) << "drive " << c.drive;
    EXPECT_EQ(size, c.size) << "drive " << c.drive;
  }
}

TEST_F(InventoryTest, FloppyFormatsByTheLastMediaType) {
  m.driveTypes = {{'A', {2}}};
  m.devices = {"\\\\.\\A:"};
  // Only the last record decides. {2, 6} gives 360 and {6, 2} gives 1440, while {2, 11} gives
  // nothing, because there is no step back to an earlier record that is known. Five records take
  // 120 bytes and fit; a sixth makes the query fail.
  const struct {
    std::vector<uint32_t> media;
    int32_t kind, size;
  } cases[] = {
      {{6}, 4, 360},
      {{1}, 8, 1200},
      {{5}, 16, 720},
      {{2}, 32, 1440},
      {{3}, 64, 2880},
      {{0}, 0, 0},
      {{4}, 0, 0},
      {{7}, 0, 0},
      {{10}, 0, 0},
      {{11}, 0, 0},
      {{12}, 0, 0},
      {{}, 0, 0},
      {{2, 6}, 4, 360},
      {{6, 2}, 32, 1440},
      {{2, 11}, 0, 0},
      {{6, 6, 6, 6, 2}, 32, 1440},
      {{6, 6, 6, 6, 6, 2}, 0, 0},   // six records do not fit
  };
  for (const auto &c : cases) {
    m.media["\\\\.\\A:"] = c.media;
    m.deviceOpens.clear();
    int32_t kind = 7, size = 7;
    EXPECT_EQ(Korvel_DriveData(0, &kind, &size), 0);
    EXPECT_EQ(kind, c.kind) << c.media.size() << " records";
    EXPECT_EQ(size, c.size) << c.media.size() << " records";
    ASSERT_EQ(m.deviceOpens.size(), 1u);
    EXPECT_EQ(m.deviceOpens[0].access, 0u);
    EXPECT_EQ(m.lastShare, 2u) << "FILE_SHARE_WRITE";
  }
  // The device still opens, so this failure comes while a handle is held, and TearDown checks that
  // it was closed all the same.
  m.media.clear();   // the query fails
  int32_t kind = 7, size = 7;
  EXPECT_EQ(Korvel_DriveData(0, &kind, &size), 0);
  EXPECT_EQ(kind, 0);
  m.devices.clear();   // the device does not open
  EXPECT_EQ(Korvel_DriveData(0, &kind, &size), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(FloppyFormat(0), kUnidentified);
}

}   // namespace
