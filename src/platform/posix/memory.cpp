// The process heap on Linux.
#include <cstdlib>

#include "platform/memory.h"

const MemorySeam &SystemMemory() {
  static const MemorySeam seam = {[](size_t size) { return std::malloc(size); },
                                  [](void *block) { std::free(block); }};
  return seam;
}
