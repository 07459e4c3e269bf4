// The inventory's internal operations: the ones its modules share (the
// platform family, the walk over the hardware-description adapters) and the
// probes and lookups behind the exports' answers, which the tests reach.
#pragma once
#include <cstdint>

#include "platform/system.h"

// True on the Windows 95 family; false elsewhere and when the version query
// is refused.
bool IsWin95Platform();

// A controller key found under an adapter, with the open adapter list; the
// caller closes the key, then the list.
struct AdapterKey {
  RegKey key;
  RegKey list;
};
constexpr uint32_t kQueryValue = 1;        // KEY_QUERY_VALUE
constexpr uint32_t kQueryAndEnumerate = 9; // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS
constexpr uint32_t kKeyNameSize = 50;      // subkey names of up to 49 characters

// The first adapter, in enumeration order, under which suffix opens with
// access decides; false when none does (every key is closed then).
bool AdapterKeySearch(const char *suffix, uint32_t access, AdapterKey *found);

int32_t VideoKindProbe();
int32_t MouseKindProbe();
int32_t DisplayCode(int32_t adapterKind);   // the display table
int32_t PointerCode(int32_t typeNumber);    // the pointing-device table

bool SecondFloppyPresent();
constexpr int32_t kUnidentified = 0;
// 360, 1200, 720, 1440 or 2880, or kUnidentified.
int32_t FloppyFormat(int32_t drive);
// Millions of bytes; 0 when the free-space query fails.
int32_t DriveCapacity(int32_t drive);
