// The inventory's internal operations: the probes and tables behind the
// exports' codes, and the pieces of the machine as the Win32 system queries
// show it (the win32_ files), which Win32Machine gathers and the tests reach.
#pragma once
#include <cstdint>

#include "platform/machine.h"
#include "platform/system.h"

int32_t VideoKindProbe();
int32_t MouseKindProbe();
int32_t DisplayCode(int32_t adapterKind);   // the display table
int32_t PointerCode(int32_t typeNumber);    // the pointing-device table

// True on the Windows 95 family; false elsewhere and when the version query
// is refused.
bool IsWin95Platform();

// A controller key found under an adapter, with the open adapter list; the
// caller closes the key, then the list.
struct AdapterKey {
  RegKey key;
  RegKey list;
};
constexpr uint32_t kQueryValue = 1;          // KEY_QUERY_VALUE
constexpr uint32_t kQueryAndEnumerate = 9;   // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS
constexpr uint32_t kKeyNameSize = 50;        // subkey names of up to 49 characters

// The first adapter, in enumeration order, under which suffix opens with
// access decides; false when none does (every key is closed then).
bool AdapterKeySearch(const char *suffix, uint32_t access, AdapterKey *found);

bool SecondFloppyPresent();
constexpr int32_t kUnidentified = 0;
// 360, 1200, 720, 1440 or 2880, or kUnidentified.
int32_t FloppyFormat(int32_t drive);
// Millions of bytes; 0 when the free-space query fails.
int32_t DriveCapacity(int32_t drive);

// Win32Machine's answers, each as its member of the machine seam says.
int Win32DisplayName(char *out);
int Win32PointerPresent();
int Win32PointerName(char *out);
int32_t Win32PortCount(int32_t kind);
int32_t Win32NextDrive(int32_t prev);
void Win32DriveKind(int32_t drive, int32_t *kind, int32_t *size);
