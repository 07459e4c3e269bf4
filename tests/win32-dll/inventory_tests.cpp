// The inventory exports of KORVELLIB.dll under Windows, against what this
// program asks the system itself. The registry holds what inventory_fixture
// put there before (one suite per fixture: Adapters, Bounds, Edges, Empty),
// and the run sets the Windows version of this program, so one suite meets
// the display path of version 3 and the monitor key of version 4.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvel.h"

namespace {

HMODULE Dll() {
  static HMODULE dll = LoadLibraryA(KORVEL_DLL_FILE);
  return dll;
}

template <typename F>
F Export(int ordinal) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(Dll(), MAKEINTRESOURCEA(ordinal))));
}

// The size field has to be set before the call: GetVersionExA uses it to recognise the structure
// and fails without it.
OSVERSIONINFOA Version() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  return v;
}

bool Win95Family() { return Version().dwPlatformId == VER_PLATFORM_WIN32_WINDOWS; }
bool DisplayFromAdapters() { return (GetVersion() & 0xFF) < 4; }

struct Text {   // a host's buffer, with room to see what was written past the field
  char bytes[128];
  // The filler leaves no terminator, so an empty Str() proves that the export wrote a zero into
  // the first byte, and UntouchedFrom(0) that it wrote nothing visible at all.
  Text() { std::memset(bytes, 'x', sizeof bytes); }
  // strnlen stops at the end of the buffer when no terminator was written.
  std::string Str() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
  bool UntouchedFrom(size_t at) const {
    for (size_t i = at; i < sizeof bytes; ++i)
      if (bytes[i] != 'x') return false;
    return true;
  }
};

struct Descriptions {
  int32_t video, mouse;
  Text videoText, mouseText;
};

Descriptions Describe() {
  Descriptions d;
  d.video = Export<decltype(&Korvel_VideoType32)>(19)(d.videoText.bytes);
  d.mouse = Export<decltype(&Korvel_MouseType32)>(18)(d.mouseText.bytes);
  return d;
}

int32_t Ports(int32_t kind) { return Export<decltype(&Korvel_Ports)>(16)(kind); }

struct Printer {
  int32_t answer;
  Text out;
};

// len is only passed on and is not checked against the buffer, so a test must keep it within the
// 128 bytes of Text.
Printer DefaultPrinter(int32_t len) {
  Printer p;
  p.answer = Export<decltype(&Korvel_DefaultPrinter)>(14)(p.out.bytes, len);
  return p;
}

// Answers of every machine.

TEST(Machine, AnswersAsTheSystemSays) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  int32_t cpu = info.dwProcessorType == 486 ? 65 : info.dwProcessorType == 386 ? 33 : 129;
  EXPECT_EQ(Export<decltype(&Korvel_CPUtype)>(8)(), cpu);

  MEMORYSTATUS memory;
  GlobalMemoryStatus(&memory);
  EXPECT_EQ(Export<decltype(&Korvel_MemoryData)>(9)(1), static_cast<int32_t>(memory.dwTotalPhys / 1000));
  EXPECT_EQ(Export<decltype(&Korvel_MemoryData)>(9)(3), -1);

  OSVERSIONINFOA v = Version();
  char expected[24], out[32] = "untouched";
  std::snprintf(expected, sizeof expected, "%ld.%02ld", static_cast<long>(v.dwMajorVersion),
                static_cast<long>(v.dwMinorVersion));
  auto osVersion = Export<decltype(&Korvel_OSversion)>(17);
  EXPECT_EQ(osVersion(1, out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(osVersion(0, out), 0);
  EXPECT_STREQ(out, expected);

  EXPECT_EQ(Export<decltype(&Korvel_VideoType)>(10)(), 1);
  EXPECT_EQ(Export<decltype(&Korvel_MouseType)>(13)(), GetSystemMetrics(SM_MOUSEPRESENT) ? 2 : 1);
  EXPECT_EQ(Export<decltype(&Korvel_PrinterStatus)>(15)(), -1);
}

#if defined(__i386__)
// The stack pointer after a call with one argument pushed: the callee of a
// stdcall function takes the argument off, a cdecl one leaves it.
uintptr_t StackAfterOneArgument(void *function, int32_t *answer) {
  uintptr_t before, after;
  int32_t result;
  asm volatile(
      "mov %%esp, %0\n\t"
      "pushl $5\n\t"
      "call *%3\n\t"
      "mov %%esp, %1\n\t"
      "mov %0, %%esp\n\t"
      : "=&r"(before), "=&r"(after), "=a"(result)
      : "r"(function)
      : "ecx", "edx", "memory", "cc");
  *answer = result;
  return before - after;
}

TEST(Machine, HardwareTakesItsArgumentOffTheStack) {
  int32_t answer = 0;
  EXPECT_EQ(StackAfterOneArgument(reinterpret_cast<void *>(GetProcAddress(Dll(), "Korvel_Hardware")), &answer), 0u);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(StackAfterOneArgument(reinterpret_cast<void *>(GetProcAddress(Dll(), "Korvel_MemoryData")), &answer), 4u)
      << "the other exports leave it to the caller";
  auto hardware = Export<decltype(&Korvel_Hardware)>(7);
  EXPECT_EQ(hardware(-1), 1);
}
#else
// x64 has one calling convention: the arguments are in registers and the
// caller's to clean, whatever a declaration says.
TEST(Machine, HardwareAnswersOne) { EXPECT_EQ(Export<decltype(&Korvel_Hardware)>(7)(-1), 1); }
#endif

// The drives this program sees, walked and described as it sees them.

struct Drive {
  int32_t index, kind, size;
};

// Builds the list the exports have to match, in drive letter order, with index 0 for A: and 25 for
// Z:.
std::vector<Drive> ExpectedDrives() {
  auto type = [](int32_t i) {
    char root[] = "X:\\";
    root[0] = static_cast<char>('A' + i);
    return GetDriveTypeA(root);
  };
  std::vector<Drive> drives;
  for (int32_t i = 0; i <= 25; ++i) {
    UINT t = type(i);
    // Types 0 (unknown) and 1 (no such root) are left out; 2 to 6 run from DRIVE_REMOVABLE to
    // DRIVE_RAMDISK.
    if (t < 2 || t > 6) continue;   // B: among them when there is no second floppy drive
    Drive d{i, 0, 0};
    char root[] = "X:\\";
    root[0] = static_cast<char>('A' + i);
    DWORD spc, bps, free, total;
    // Capacity is in millions of bytes, 0 when the query fails. The product is widened to 64 bits
    // first: 512 * 8 * 2000000 is 8192000000, too large for 32 bits, and gives 8192.
    int32_t capacity = GetDiskFreeSpaceA(root, &spc, &bps, &free, &total)
                           ? static_cast<int32_t>(uint64_t{bps} * spc * total / 1000000)
                           : 0;
    switch (t) {
      case DRIVE_REMOVABLE: break;   // no media types under Wine: not identified
      case DRIVE_FIXED: d = {i, 128, capacity}; break;
      case DRIVE_REMOTE: d = {i, 256, 0}; break;
      case DRIVE_CDROM: d = {i, 5, 0}; break;
      case DRIVE_RAMDISK: d = {i, 512, capacity}; break;
    }
    drives.push_back(d);
  }
  return drives;
}

TEST(Drives, TheWalkAndEachDrive) {
  auto next = Export<decltype(&Korvel_GetNextDrive)>(11);
  auto data = Export<decltype(&Korvel_DriveData)>(12);
  std::vector<Drive> expected = ExpectedDrives();
  ASSERT_FALSE(expected.empty());
  size_t at = 0;
  // -1 both starts the walk and ends it; in between, each answer is the argument for the next
  // call.
  for (int32_t d = next(-1); d != -1; d = next(d), ++at) {
    // This stops the test before it reads past the expected list, and also ends a walk that would
    // not finish.
    ASSERT_LT(at, expected.size()) << "drive " << d << " more than the system shows";
    EXPECT_EQ(d, expected[at].index);
    // -7 is not an expected kind or size, so an output the export did not set shows up.
    int32_t kind = -7, size = -7;
    EXPECT_EQ(data(d, &kind, &size), 0);
    EXPECT_EQ(kind, expected[at].kind) << "drive " << char('A' + d);
    EXPECT_EQ(size, expected[at].size) << "drive " << char('A' + d);
  }
  // Catches a walk that ended too early, which the loop itself would not notice.
  EXPECT_EQ(at, expected.size());
  int32_t kind = -7, size = -7;
  // 26 is one past Z:. The call is refused and both outputs keep their -7.
  EXPECT_EQ(data(26, &kind, &size), -1);
  EXPECT_EQ(kind, -7);
  EXPECT_EQ(size, -7);
}

// The run adds M: as a network drive and N: as a disk, both on folders.
TEST(Drives, TheDrivesAdded) {
  auto data = Export<decltype(&Korvel_DriveData)>(12);
  int32_t kind, size;
  EXPECT_EQ(data('M' - 'A', &kind, &size), 0);
  EXPECT_EQ(kind, 256);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(data('N' - 'A', &kind, &size), 0);
  EXPECT_EQ(kind, 128);
  EXPECT_GT(size, 0);
  // A letter without a drive still answers 0, unlike an index out of range; only the kind tells
  // the difference.
  EXPECT_EQ(data('L' - 'A', &kind, &size), 0);
  EXPECT_EQ(kind, 2) << "no drive behind L:";
  EXPECT_EQ(Export<decltype(&Korvel_GetNextDrive)>(11)('M' - 'A'), 'N' - 'A');
}

// The fixtures.

TEST(Adapters, TheFirstAdapterWithThePathDecides) {
  Descriptions d = Describe();
  EXPECT_EQ(d.video, 1);
  EXPECT_EQ(d.videoText.Str(), DisplayFromAdapters() ? "Second adapter display" : "Plug and Play Monitor");
  EXPECT_EQ(d.mouse, 1) << "the first adapter has the pointer path";
  EXPECT_EQ(d.mouseText.Str(), "") << "and no Identifier under it";
  if (Win95Family()) GTEST_SKIP() << "the Windows 95 family opens the port devices";
  // Two is the count under adapter "1" alone. Adapter "0" has no serial controller, and the three
  // under adapter "2" are not added.
  EXPECT_EQ(Ports(1), 2);
  EXPECT_EQ(Ports(2), 1);
}

TEST(Adapters, ThePrinterNameInItsField) {
  Printer four = DefaultPrinter(4);
  EXPECT_EQ(four.answer, 0);
  // Compared by length, because with no terminator Str() would run on into the filler.
  EXPECT_EQ(std::string(four.out.bytes, 4), "Lase");
  EXPECT_TRUE(four.out.UntouchedFrom(4)) << "no terminator";
  Printer twenty = DefaultPrinter(20);
  EXPECT_EQ(twenty.answer, 0);
  // The entry is cut at the comma after the name, and the rest of the field is filled with zeros:
  // 7 characters and 13 zeros make 20.
  EXPECT_EQ(std::string(twenty.out.bytes, 20), std::string("LaserJt") + std::string(13, '\0'));
  EXPECT_TRUE(twenty.out.UntouchedFrom(20));
  // Without a usable length not even the first byte is cleared, unlike a missing printer entry,
  // which leaves an empty string.
  for (int32_t len : {0, -5}) {
    Printer none = DefaultPrinter(len);
    EXPECT_EQ(none.answer, -1);
    EXPECT_TRUE(none.out.UntouchedFrom(0));
  }
}

TEST(Bounds, AFiftyCharacterAdapterNameEndsTheWalk) {
  // Adapter "1" has display, pointer and serial keys too, so an answer of 1 or the text "After"
  // would mean the walk went on past the long name.
  Descriptions d = Describe();
  EXPECT_EQ(d.video, 0) << "no monitor key either";
  EXPECT_EQ(d.videoText.Str(), "");
  EXPECT_EQ(d.mouse, 0);
  EXPECT_EQ(d.mouseText.Str(), "");
  if (Win95Family()) GTEST_SKIP() << "the Windows 95 family opens the port devices";
  EXPECT_EQ(Ports(1), 0);
}

TEST(Bounds, WithoutAPrinterEntry) {
  Printer p = DefaultPrinter(8);
  EXPECT_EQ(p.answer, -1);
  EXPECT_EQ(p.out.bytes[0], '\0');
  EXPECT_TRUE(p.out.UntouchedFrom(1));
}

// A value longer than the field leaves at most its first 94 bytes, and no
// more than the field is written (Wine leaves none of them).
bool CutOrEmpty(const Text &text, char filler) {
  // find_first_not_of gives npos for an empty string as well as for a run of the filler, so one
  // test covers both outcomes.
  std::string s = text.Str();
  return s.size() <= 94 && s.find_first_not_of(filler) == std::string::npos && text.UntouchedFrom(95);
}

// The field takes 95 bytes with the terminator: 94 letters d just fit, while 95 letters p need 96
// and are one too many.
TEST(Edges, NamesAndIdentifiersAtTheirLimits) {
  Descriptions d = Describe();
  EXPECT_EQ(d.video, 1);
  if (DisplayFromAdapters())
    EXPECT_EQ(d.videoText.Str(), std::string(94, 'd')) << "95 bytes are copied whole";
  else
    EXPECT_TRUE(CutOrEmpty(d.videoText, 'm')) << "a monitor text of 201 bytes";
  EXPECT_TRUE(d.videoText.UntouchedFrom(95));
  EXPECT_EQ(d.mouse, 1) << "an Identifier of 96 bytes";
  EXPECT_TRUE(CutOrEmpty(d.mouseText, 'p'));
  if (Win95Family()) GTEST_SKIP() << "the Windows 95 family opens the port devices";
  EXPECT_EQ(Ports(1), 1) << "a 49-character adapter name";
  EXPECT_EQ(Ports(2), 2);
}

TEST(Edges, LeadingCommasStayInThePrinterName) {
  Printer p = DefaultPrinter(10);
  EXPECT_EQ(p.answer, 0);
  // The explicit length keeps the zeros in the literal: 6 characters and 4 zeros fill the field of
  // 10. The name ends at the comma after "Lead", not at the leading ones.
  EXPECT_EQ(std::string(p.out.bytes, 10), std::string(",,Lead\0\0\0\0", 10));
}

TEST(Empty, NoAdaptersAndOnlyCommas) {
  Descriptions d = Describe();
  EXPECT_EQ(d.mouse, 0);
  EXPECT_EQ(d.mouseText.Str(), "");
  if (DisplayFromAdapters()) {
    EXPECT_EQ(d.video, 0);
    EXPECT_EQ(d.videoText.Str(), "");
  }
  Printer p = DefaultPrinter(8);
  // An entry of commas alone holds no name and is answered like a missing entry.
  EXPECT_EQ(p.answer, -1);
  EXPECT_EQ(p.out.bytes[0], '\0');
  if (Win95Family()) GTEST_SKIP() << "the Windows 95 family opens the port devices";
  EXPECT_EQ(Ports(1), 0);
  EXPECT_EQ(Ports(2), 0);
}

}   // namespace
