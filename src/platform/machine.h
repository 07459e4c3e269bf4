// The machine seam: the questions the inventory asks about the machine, at
// the level of what it wants to know (the processor class, the memory, the
// version, the display's and the pointing device's names, the ports, the
// drives), so that each platform answers them from what it has: Windows from
// its system queries (system.h), Linux from its kernel's files.
#pragma once
#include <cstdint>

enum ProcessorClass { kProcessor386, kProcessor486, kProcessorOther };

constexpr uint32_t kDescriptionSize = 95;   // a name's field in the host's buffer, terminator included
constexpr int32_t kParallelPorts = 2;       // the port kind; every other kind counts serial ports
constexpr int32_t kLastDrive = 25;          // Z:

// Drive kinds, as Korvel_DriveData gives them.
constexpr int32_t kDriveUnidentified = 0, kDriveNone = 2, kDriveFloppy360 = 4, kDriveFloppy1200 = 8,
                  kDriveFloppy720 = 16, kDriveFloppy1440 = 32, kDriveFloppy2880 = 64, kDriveFixed = 128,
                  kDriveNetwork = 256, kDriveCdRom = 5, kDriveRamDisk = 512;

struct MachineSeam {
  ProcessorClass (*Processor)();
  uint64_t (*TotalMemory)();   // bytes of physical memory
  // The system's major and minor version; 0, with both left alone, when unknown.
  int (*Version)(uint32_t *major, uint32_t *minor);

  // The description of the display or of the pointing device into out, which
  // the caller has cleared, at most kDescriptionSize bytes with the
  // terminator: 1 when the machine describes one, 0 when it does not.
  int (*DisplayName)(char *out);
  int (*PointerPresent)();
  int (*PointerName)(char *out);

  int32_t (*PortCount)(int32_t kind);

  // The smallest drive index (0 for A: to 25 for Z:) above prev, from -1 to
  // 24, that holds a drive; -1 when none does.
  int32_t (*NextDrive)(int32_t prev);
  // The kind of drive 0 to 25 and its size: the format in kilobytes for a
  // floppy, millions of bytes for a fixed disk or a RAM disk, else 0.
  void (*DriveKind)(int32_t drive, int32_t *kind, int32_t *size);
};

const MachineSeam &Machine();
void UseMachine(const MachineSeam *seam);
const MachineSeam &SystemMachine();

// The machine as the Win32 system queries show it (src/inventory/): the
// Windows build's answer, and natively the way tests reach it over a fake.
const MachineSeam &Win32Machine();
