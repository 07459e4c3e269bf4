// The process heap on Windows.
#include <windows.h>

#include "platform/memory.h"

const MemorySeam &SystemMemory() {
  static const MemorySeam seam = {
      [](size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); },
      [](void *block) { HeapFree(GetProcessHeap(), 0, block); }};
  return seam;
}
