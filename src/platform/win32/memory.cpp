// The process heap on Windows, and the global heap's movable blocks.
#include "platform/memory.h"

#include <windows.h>

const MemorySeam &SystemMemory() {
  static const MemorySeam seam = {[](size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); },
                                  [](void *block) { HeapFree(GetProcessHeap(), 0, block); },
                                  [](uint32_t size) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size); },
                                  [](void *block) { return GlobalLock(block); },
                                  [](void *block) { GlobalUnlock(block); },
                                  [](void *block) { GlobalFree(block); }};
  return seam;
}
